// GPU layer: the claimed window, its swapchain, present modes and presentation.
#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>

#include "gpu_internal.h"
#include "runtime/log.h"

// Ties one SDL window to the device: a claim makes the surface, picks a format, notes the
// supported present modes and builds the swapchain. Each picture is then acquired, moved to the
// present layout before submission and presented, or abandoned if it will not be shown. Between
// acquire and that end, pending is set, and a second acquire or a mode change is refused. Trouble
// with the swapchain mostly just sets out_of_date, and the next acquire rebuilds it. Two frame
// slots alternate, each with an acquire semaphore and the serial of the command buffer that last
// used it.
enum : uint32_t { FRAMES_IN_FLIGHT = 2 };

// Belongs to the device through dev->window. images and present_semaphores run in parallel,
// indexed by swapchain image, while acquire_semaphores and frame_serial are indexed by frame slot.
struct GpuWindow {
    SDL_Window *sdl;
    VkSurfaceKHR surface;
    VkSwapchainKHR swapchain;  // none while the window has no area
    VkSurfaceFormatKHR surface_format;
    GpuTextureFormat format;
    GpuPresentMode mode;
    bool supported[3];
    // The size the swapchain was made for; each acquire compares it with the surface's to notice a
    // resize.
    VkExtent2D extent;
    std::vector<GpuTexture *> images;
    std::vector<VkSemaphore> present_semaphores;  // one per image
    // Kept per frame slot, not per image, because the image's index is known only once the acquire
    // has returned.
    VkSemaphore acquire_semaphores[FRAMES_IN_FLIGHT];
    uint64_t frame_serial[FRAMES_IN_FLIGHT];  // command buffer that waits on each
    uint32_t frame;
    bool out_of_date;
    GpuCommandBuffer *pending;  // holds an acquired image until it is presented
};

// Indexed by GpuPresentMode, as is GpuWindow::supported, so the order here must follow that enum.
static const VkPresentModeKHR vk_present_modes[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR,
                                                    VK_PRESENT_MODE_MAILBOX_KHR};

static GpuWindow *window_of(GpuDevice *dev, SDL_Window *window)
{
    if (dev->window && dev->window->sdl == window) return dev->window;
    gpu_set_error("window not claimed by this device");
    return nullptr;
}

// Destroys views and semaphores immediately, so the device must be idle or the images still
// unused. It has to run before the swapchain that owns the images is destroyed.
static void drop_images(GpuDevice *dev, GpuWindow *w)
{
    for (GpuTexture *t : w->images) gpu_texture_unwrap(dev, t);
    w->images.clear();
    for (VkSemaphore s : w->present_semaphores) vkDestroySemaphore(dev->device, s, nullptr);
    w->present_semaphores.clear();
}

// The current size of the surface; 0 x 0 while minimised.
static VkExtent2D surface_extent(GpuDevice *dev, GpuWindow *w, VkSurfaceCapabilitiesKHR *caps)
{
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(dev->physical, w->surface, caps);
    // UINT32_MAX means that the swapchain sets the size, as on Wayland. SDL's drawable size is
    // then clamped to the surface's limits: with limits of 1 to 4096, a drawable of 5000 x 720
    // gives 4096 x 720.
    if (caps->currentExtent.width != UINT32_MAX) return caps->currentExtent;
    int pw = 0, ph = 0;
    SDL_Vulkan_GetDrawableSize(w->sdl, &pw, &ph);
    VkExtent2D e{(uint32_t)pw, (uint32_t)ph};
    e.width = std::max(caps->minImageExtent.width, std::min(caps->maxImageExtent.width, e.width));
    e.height = std::max(caps->minImageExtent.height, std::min(caps->maxImageExtent.height, e.height));
    // Tests the size before clamping, since a minimum of 1 would turn an empty area into a pixel.
    return pw && ph ? e : VkExtent2D{0, 0};
}

// Builds the swapchain anew for the surface's current size and w->mode. True does not promise a
// swapchain: a window without area has none, so callers must look at w->swapchain. After a failure
// it is null too, which makes the next acquire try again.
static bool make_swapchain(GpuDevice *dev, GpuWindow *w)
{
    VkSurfaceCapabilitiesKHR caps;
    VkExtent2D extent = surface_extent(dev, w, &caps);
    // Old images and semaphores may still be in use by the last pictures.
    vkDeviceWaitIdle(dev->device);
    gpu_collect(dev);
    // The old swapchain stays alive until the new one is made, as it is passed on in oldSwapchain.
    // The field is cleared first so that no return below leaves a stale handle in it.
    VkSwapchainKHR old = w->swapchain;
    w->swapchain = VK_NULL_HANDLE;
    drop_images(dev, w);
    w->out_of_date = false;
    w->extent = extent;
    if (!extent.width || !extent.height) {
        vkDestroySwapchainKHR(dev->device, old, nullptr);
        return true;
    }
    // One image above the minimum, so that an acquire need not wait for the display to give one
    // back. A maxImageCount of 0 means no limit: a minimum of 2 gives 3, but with a maximum of 2
    // it stays 2.
    uint32_t count = caps.minImageCount + 1;
    if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // Without opaque support, x & -x picks the lowest supported bit, as exactly one may be set:
    // flags 1010 in binary give 0010.
    if (!(caps.supportedCompositeAlpha & alpha))
        alpha = (VkCompositeAlphaFlagBitsKHR)(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
    VkSwapchainCreateInfoKHR si{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    si.surface = w->surface;
    si.minImageCount = count;
    si.imageFormat = w->surface_format.format;
    si.imageColorSpace = w->surface_format.colorSpace;
    si.imageExtent = extent;
    si.imageArrayLayers = 1;
    // Vulkan guarantees colour attachment usage for surfaces; the transfer usages are requested
    // only where the surface offers them.
    si.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                    (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    si.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    si.preTransform = caps.currentTransform;
    si.compositeAlpha = alpha;
    si.presentMode = vk_present_modes[w->mode];
    si.clipped = VK_TRUE;
    si.oldSwapchain = old;
    VkResult r = vkCreateSwapchainKHR(dev->device, &si, nullptr, &w->swapchain);
    // Done even when creation failed, because being passed as oldSwapchain retires a swapchain
    // either way and no image can be acquired from it afterwards.
    vkDestroySwapchainKHR(dev->device, old, nullptr);
    if (r != VK_SUCCESS) {
        w->swapchain = VK_NULL_HANDLE;
        gpu_set_error("vkCreateSwapchainKHR: %s", gpu_vk_result(r));
        return false;
    }
    // The driver may create more images than minImageCount asked for, so their number is queried.
    uint32_t n = 0;
    vkGetSwapchainImagesKHR(dev->device, w->swapchain, &n, nullptr);
    std::vector<VkImage> images(n);
    vkGetSwapchainImagesKHR(dev->device, w->swapchain, &n, images.data());
    for (VkImage img : images) {
        GpuTexture *t = gpu_texture_wrap(dev, img, w->format, extent.width, extent.height);
        VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        VkSemaphore s = VK_NULL_HANDLE;
        // Whichever of the two was made goes into its list before the check, so that drop_images
        // also frees it on failure.
        if (t) w->images.push_back(t);
        if (vkCreateSemaphore(dev->device, &sci, nullptr, &s) == VK_SUCCESS) w->present_semaphores.push_back(s);
        if (!t || !s) {
            gpu_set_error("swapchain image set-up failed");
            drop_images(dev, w);
            vkDestroySwapchainKHR(dev->device, w->swapchain, nullptr);
            w->swapchain = VK_NULL_HANDLE;
            return false;
        }
    }
    return true;
}

// Also takes a half-built window from a failed claim, hence the tests for null handles. The order
// matters: views first, then the swapchain, and last the surface it was made from.
static void destroy_window(GpuDevice *dev, GpuWindow *w)
{
    vkDeviceWaitIdle(dev->device);
    drop_images(dev, w);
    if (w->swapchain) vkDestroySwapchainKHR(dev->device, w->swapchain, nullptr);
    for (VkSemaphore s : w->acquire_semaphores)
        if (s) vkDestroySemaphore(dev->device, s, nullptr);
    if (w->surface) vkDestroySurfaceKHR(dev->instance, w->surface, nullptr);
    delete w;
}

// UNORM first; sRGB formats only when the surface offers nothing else we know.
static bool choose_format(GpuDevice *dev, GpuWindow *w)
{
    uint32_t n = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(dev->physical, w->surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> list(n);
    vkGetPhysicalDeviceSurfaceFormatsKHR(dev->physical, w->surface, &n, list.data());
    static const GpuTextureFormat order[] = {GPU_FORMAT_B8G8R8A8_UNORM, GPU_FORMAT_R8G8B8A8_UNORM,
                                             GPU_FORMAT_B8G8R8A8_UNORM_SRGB, GPU_FORMAT_R8G8B8A8_UNORM_SRGB};
    // The preference list is the outer loop, so the surface's own order does not count: one that
    // lists RGBA before BGRA still gets BGRA.
    for (GpuTextureFormat f : order)
        for (const VkSurfaceFormatKHR &sf : list)
            if (sf.format == gpu_vk_format(f) && sf.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
                w->surface_format = sf;
                w->format = f;
                return true;
            }
    gpu_set_error("the window offers no 8-bit RGBA swapchain format");
    return false;
}

// Allows one window per device. dev->window is set only after every step has succeeded, so a
// failed claim leaves the device free for another.
bool gpu_claim_window(GpuDevice *dev, SDL_Window *window)
{
    if (dev->window) {
        gpu_set_error("a window is already claimed");
        return false;
    }
    if (!dev->has_swapchain) {
        gpu_set_error("the device cannot present");
        return false;
    }
    GpuWindow *w = new GpuWindow{};
    w->sdl = window;
    w->mode = GPU_PRESENTMODE_VSYNC;
    if (!SDL_Vulkan_CreateSurface(window, dev->instance, &w->surface)) {
        gpu_set_error("SDL_Vulkan_CreateSurface: %s", SDL_GetError());
        w->surface = VK_NULL_HANDLE;
        destroy_window(dev, w);
        return false;
    }
    VkBool32 ok = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(dev->physical, dev->queue_family, w->surface, &ok);
    if (!ok) gpu_set_error("the device's queue cannot present to this window");
    // Failures are gathered in good, so that a single exit below destroys whatever exists by then.
    bool good = ok && choose_format(dev, w);
    uint32_t n = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(dev->physical, w->surface, &n, nullptr);
    std::vector<VkPresentModeKHR> modes(n);
    vkGetPhysicalDeviceSurfacePresentModesKHR(dev->physical, w->surface, &n, modes.data());
    for (VkPresentModeKHR m : modes)
        for (int i = 0; i < 3; i++)
            if (m == vk_present_modes[i]) w->supported[i] = true;
    w->supported[GPU_PRESENTMODE_VSYNC] = true;  // FIFO is always there
    VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // After one failure the remaining slots stay null, and destroy_window passes over them.
    for (VkSemaphore &s : w->acquire_semaphores)
        if (good && vkCreateSemaphore(dev->device, &sci, nullptr, &s) != VK_SUCCESS) {
            gpu_set_error("vkCreateSemaphore failed");
            good = false;
        }
    if (!good || !make_swapchain(dev, w)) {
        destroy_window(dev, w);
        return false;
    }
    dev->window = w;
    return true;
}

void gpu_release_window(GpuDevice *dev, SDL_Window *window)
{
    GpuWindow *w = window_of(dev, window);
    if (!w) return;
    if (w->pending) log_printf("gpu", "window released with an image acquired and not presented");
    // Cleared before w is deleted, so that window_of cannot find it any more.
    dev->window = nullptr;
    destroy_window(dev, w);
}

void gpu_window_destroy(GpuDevice *dev)
{
    if (dev->window) gpu_release_window(dev, dev->window->sdl);
}

// The format is chosen once, at the claim, and survives every rebuild of the swapchain, so
// pipelines made for it need no remaking after a resize or a mode change.
GpuTextureFormat gpu_swapchain_format(GpuDevice *dev, SDL_Window *window)
{
    GpuWindow *w = window_of(dev, window);
    return w ? w->format : GPU_FORMAT_INVALID;
}

bool gpu_window_supports_present_mode(GpuDevice *dev, SDL_Window *window, GpuPresentMode mode)
{
    GpuWindow *w = window_of(dev, window);
    // The range test must come before the lookup, as supported has just three entries.
    return w && mode <= GPU_PRESENTMODE_MAILBOX && w->supported[mode];
}

// An unclaimed window also yields VSYNC, so the result does not tell whether there is a claim.
GpuPresentMode gpu_present_mode(GpuDevice *dev, SDL_Window *window)
{
    GpuWindow *w = window_of(dev, window);
    return w ? w->mode : GPU_PRESENTMODE_VSYNC;
}

// Rebuilds the swapchain on the spot, which waits for the device to go idle; asking for the
// current mode skips that. It is refused while an image is pending, since the rebuild would
// destroy the image that command buffer draws to.
bool gpu_set_swapchain_parameters(GpuDevice *dev, SDL_Window *window, GpuPresentMode mode)
{
    GpuWindow *w = window_of(dev, window);
    if (!w) return false;
    if (mode > GPU_PRESENTMODE_MAILBOX || !w->supported[mode]) {
        gpu_set_error("present mode %u not supported by the window", mode);
        return false;
    }
    if (w->pending) {
        gpu_set_error("an acquired swapchain image has not been presented");
        return false;
    }
    if (mode == w->mode) return true;
    GpuPresentMode before = w->mode;
    w->mode = mode;
    if (make_swapchain(dev, w)) return true;
    // The former swapchain is already gone here. With the old mode restored, the next acquire
    // builds one in that mode again.
    w->mode = before;
    w->out_of_date = true;
    return false;
}

// True with a null texture is no error: the window has no area or its swapchain stayed out of
// date, and there is nothing to draw to this time. With a texture, cmd holds the image until it is
// presented or abandoned.
bool gpu_wait_and_acquire_swapchain_texture(GpuCommandBuffer *cmd, SDL_Window *window, GpuTexture **texture,
                                            uint32_t *width, uint32_t *height)
{
    GpuDevice *dev = cmd->dev;
    *texture = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    GpuWindow *w = window_of(dev, window);
    if (!w) return false;
    if (w->pending) {
        gpu_set_error("an acquired swapchain image has not been presented");
        return false;
    }
    uint32_t f = w->frame;
    // The slot's semaphore can be used again only when the command buffer that last waited on it
    // has finished. This also keeps the CPU from running more than two presented pictures ahead of
    // the GPU.
    if (!gpu_wait_serial(dev, w->frame_serial[f])) return false;
    if (!w->acquire_semaphores[f]) {
        gpu_set_error("no semaphore to acquire a swapchain image with");
        return false;
    }
    // The second attempt is for a swapchain that goes out of date between the size check and the
    // acquire: the first marks it, the second rebuilds it and asks again.
    for (int attempt = 0; attempt < 2; attempt++) {
        VkSurfaceCapabilitiesKHR caps;
        VkExtent2D now = surface_extent(dev, w, &caps);
        // Sizes are compared as well because Vulkan does not promise an out-of-date result after a
        // resize. A window without area has no swapchain, so each acquire checks whether it has
        // one again.
        if (w->out_of_date || !w->swapchain || now.width != w->extent.width || now.height != w->extent.height)
            if (!make_swapchain(dev, w)) return false;
        if (!w->swapchain) return true;  // no area to draw to
        uint32_t index = 0;
        VkResult r = vkAcquireNextImageKHR(dev->device, w->swapchain, UINT64_MAX, w->acquire_semaphores[f],
                                           VK_NULL_HANDLE, &index);
        if (r == VK_ERROR_OUT_OF_DATE_KHR) {
            w->out_of_date = true;
            continue;
        }
        if (r == VK_SUBOPTIMAL_KHR) {
            w->out_of_date = true;  // usable now, remade at the next acquire
        } else if (r != VK_SUCCESS) {
            gpu_set_error("vkAcquireNextImageKHR: %s", gpu_vk_result(r));
            return false;
        }
        cmd->window = w;
        cmd->image_index = index;
        cmd->acquire_semaphore = w->acquire_semaphores[f];
        // The slot moves on only once an image has been acquired, so calls that return without one
        // use the same semaphore again. The slots then go 0, 1, 0, 1.
        w->frame_serial[f] = cmd->serial;
        w->frame = (f + 1) % FRAMES_IN_FLIGHT;
        w->pending = cmd;
        GpuTexture *t = w->images[index];
        t->layout = VK_IMAGE_LAYOUT_UNDEFINED;  // last picture's content is not kept
        *texture = t;
        if (width) *width = w->extent.width;
        if (height) *height = w->extent.height;
        return true;
    }
    return true;  // still out of date: no picture this turn
}

// Must be recorded after the last drawing to the image, as presentation needs it in the
// PRESENT_SRC layout.
void gpu_swapchain_before_submit(GpuCommandBuffer *c)
{
    GpuTexture *t = c->window->images[c->image_index];
    gpu_image_barrier(c->cmd, t, t->layout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    t->layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
}

// The semaphore that gpu_swapchain_present waits on, so the submission has to signal it. It goes
// by image because a present does not report when its wait is over; getting the same image again
// shows that it is.
VkSemaphore gpu_swapchain_present_semaphore(GpuCommandBuffer *c)
{
    return c->window->present_semaphores[c->image_index];
}

void gpu_swapchain_abandon(GpuCommandBuffer *c)
{
    GpuWindow *w = c->window;
    GpuDevice *dev = c->dev;
    // The image cannot be handed back unpresented: the swapchain is remade at
    // the next acquire, and the acquire's semaphore (signalled, never waited
    // on) is replaced. The device is idle here.
    for (VkSemaphore &s : w->acquire_semaphores)
        if (s == c->acquire_semaphore) {
            vkDestroySemaphore(dev->device, s, nullptr);
            VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
            // A slot left null here makes a later acquire with it fail with an error instead of
            // passing on a null semaphore.
            if (vkCreateSemaphore(dev->device, &sci, nullptr, &s) != VK_SUCCESS) s = VK_NULL_HANDLE;
        }
    w->out_of_date = true;
    w->pending = nullptr;
    c->window = nullptr;
    c->acquire_semaphore = VK_NULL_HANDLE;
}

// Call it after c has been submitted, or nothing signals the semaphore it waits on. No result goes
// to the caller: a stale swapchain is marked for the next acquire, and other errors are logged.
void gpu_swapchain_present(GpuCommandBuffer *c)
{
    GpuWindow *w = c->window;
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &w->present_semaphores[c->image_index];
    pi.swapchainCount = 1;
    pi.pSwapchains = &w->swapchain;
    pi.pImageIndices = &c->image_index;
    VkResult r = vkQueuePresentKHR(c->dev->queue, &pi);
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) w->out_of_date = true;
    else if (r != VK_SUCCESS) log_printf("gpu", "present: %s", gpu_vk_result(r));
    // Cleared whatever the result was, so that the next acquire is not refused.
    w->pending = nullptr;
    c->window = nullptr;
}
