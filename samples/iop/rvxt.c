/* A module that uses "vxtlib" and an import that nothing provides, and
 * reaches a word whose address has a low half of 0x8000 or more. */
int vxt_add(int a, int b);
int NotThere(int a, int b, int c);
int printf(const char *format, ...);

extern int far_word;
int sum, missing;
int *far_seen;

int _start(void)
{
    sum = vxt_add(2, 3);
    missing = NotThere(1, 2, 3) + NotThere(4, 5, 6);
    far_seen = &far_word;
    far_word = 0x5A5A;
    printf("rvxt: sum %d\n", sum);
    return 0;
}
