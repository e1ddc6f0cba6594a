// Scripted presses of the --press option.
#pragma once

// Appends the entries of one --press list.
void press_list_parse(const char *text);
