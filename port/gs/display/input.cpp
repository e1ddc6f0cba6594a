// Host input into the two pad ports: keyboard and the first gamepad feed
// port 1 with the scripted presses, a second gamepad feeds port 2.
#include <SDL.h>

#include "display_internal.h"
#include "iop/sif/pad.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"

// Read by the pad emulation on the EE side with relaxed atomic loads.
uint16_t pad_buttons[2];
uint8_t pad_sticks[2][4] = {{0x80, 0x80, 0x80, 0x80}, {0x80, 0x80, 0x80, 0x80}};
int pad2_connected;

static SDL_GameController *pad_slots[2];
// Keys pressed since the last poll, and the presses held for the game (main thread).
static uint16_t keys_pressed;
static KeyHold key_hold;

static const struct {
    SDL_Scancode key;
    uint16_t bit;
} key_map[] = {
    {SDL_SCANCODE_BACKSPACE, 0x1}, {SDL_SCANCODE_RETURN, 0x8}, {SDL_SCANCODE_UP, 0x10},  {SDL_SCANCODE_RIGHT, 0x20},
    {SDL_SCANCODE_DOWN, 0x40},     {SDL_SCANCODE_LEFT, 0x80},  {SDL_SCANCODE_E, 0x100},  {SDL_SCANCODE_R, 0x200},
    {SDL_SCANCODE_Q, 0x400},       {SDL_SCANCODE_W, 0x800},    {SDL_SCANCODE_S, 0x1000}, {SDL_SCANCODE_X, 0x2000},
    {SDL_SCANCODE_Z, 0x4000},      {SDL_SCANCODE_A, 0x8000},
};

// With button labels off, A/B/X/Y are south/east/west/north on every pad.
static const struct {
    SDL_GameControllerButton button;
    uint16_t bit;
} button_map[] = {
    {SDL_CONTROLLER_BUTTON_A, 0x4000},           {SDL_CONTROLLER_BUTTON_B, 0x2000},
    {SDL_CONTROLLER_BUTTON_X, 0x8000},           {SDL_CONTROLLER_BUTTON_Y, 0x1000},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x400}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x800},
    {SDL_CONTROLLER_BUTTON_START, 0x8},          {SDL_CONTROLLER_BUTTON_BACK, 0x1},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x10},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x40},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x80},     {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x20},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x2},      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x4},
};

static SDL_JoystickID slot_id(int i)
{
    return pad_slots[i] ? SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad_slots[i])) : -1;
}

static void pad_added(int device_index)
{
    // A pad already open (SDL also announces pads present at start-up) keeps its slot.
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    if (id >= 0 && (slot_id(0) == id || slot_id(1) == id)) return;
    int slot = !pad_slots[0] ? 0 : !pad_slots[1] ? 1 : -1;
    if (slot < 0) return;
    pad_slots[slot] = SDL_GameControllerOpen(device_index);
    if (pad_slots[slot]) log_printf("pad", "gamepad %d: %s", slot + 1, SDL_GameControllerName(pad_slots[slot]));
    else log_printf("pad", "gamepad %d: %s", slot + 1, SDL_GetError());
}

static uint16_t key_bit(SDL_Scancode key)
{
    for (const auto &k : key_map)
        if (k.key == key) return k.bit;
    return 0;
}

void pad_event(const SDL_Event *e)
{
    // The keyboard state is read once a turn: a press released within the
    // same turn would never show in it.
    if (e->type == SDL_KEYDOWN && !e->key.repeat) keys_pressed |= key_bit(e->key.keysym.scancode);
    if (e->type == SDL_CONTROLLERDEVICEADDED) {
        pad_added(e->cdevice.which);
    } else if (e->type == SDL_CONTROLLERDEVICEREMOVED) {
        for (int i = 0; i < 2; i++) {
            if (pad_slots[i] && slot_id(i) == e->cdevice.which) {
                SDL_GameControllerClose(pad_slots[i]);
                pad_slots[i] = nullptr;
                log_printf("pad", "gamepad %d removed", i + 1);
            }
        }
    }
    __atomic_store_n(&pad2_connected, pad_slots[1] ? 1 : 0, __ATOMIC_RELAXED);
}

void pad_slots_close()
{
    for (auto &s : pad_slots) {
        if (s) SDL_GameControllerClose(s);
        s = nullptr;
    }
    __atomic_store_n(&pad2_connected, 0, __ATOMIC_RELAXED);
}

uint16_t pad_read(int slot)
{
    SDL_GameController *c = slot >= 1 && slot <= 2 ? pad_slots[slot - 1] : nullptr;
    if (!c) return 0;
    uint16_t bits = 0;
    for (const auto &m : button_map)
        if (SDL_GameControllerGetButton(c, m.button)) bits |= m.bit;
    if (SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 16000) bits |= 0x100;
    if (SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 16000) bits |= 0x200;
    static const SDL_GameControllerAxis sticks[4] = {SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY,
                                                     SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY};
    for (int i = 0; i < 4; i++) {
        int v = SDL_GameControllerGetAxis(c, sticks[i]);
        __atomic_store_n(&pad_sticks[slot - 1][i], (uint8_t)((v + 0x8000) >> 8), __ATOMIC_RELAXED);
    }
    return bits;
}

uint16_t keyboard_bits(const uint8_t *state, int count)
{
    uint16_t bits = 0;
    for (const auto &k : key_map)
        if (k.key < count && state[k.key]) bits |= k.bit;
    return bits;
}

uint16_t key_hold_step(KeyHold &hold, uint16_t pressed, uint32_t vblank)
{
    if (pressed) {
        hold.bits |= pressed;
        hold.since = vblank;
    } else if (vblank - hold.since >= 2) {
        // The pad is read at each vertical blank: one whole frame has seen it.
        hold.bits = 0;
    }
    return hold.bits;
}

void input_poll()
{
    int count = 0;
    const uint8_t *keys = SDL_GetKeyboardState(&count);
    uint32_t vblank = vblank_count.load(std::memory_order_relaxed);
    uint16_t held = key_hold_step(key_hold, keys_pressed, vblank);
    keys_pressed = 0;
    uint16_t port1 = keyboard_bits(keys, count) | held | pad_read(1) | press_mask(vblank);
    __atomic_store_n(&pad_buttons[0], display_services.training_menu_pad(port1), __ATOMIC_RELAXED);
    __atomic_store_n(&pad_buttons[1], pad_read(2), __ATOMIC_RELAXED);
}
