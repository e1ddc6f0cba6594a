// GPU layer: command buffers, fences, render and copy passes, and the barriers
// between them.
//
// Between passes every texture rests in one layout chosen by its usage (sampled
// textures in the shader-read layout, targets in their attachment layouts); a
// pass moves what it touches out of that layout and back. Layouts therefore never
// depend on the order in which command buffers are submitted. A render pass's
// targets go back when the next pass begins (in the barrier that begins it:
// each barrier may cost a CPU driver a wait) or before anything else is
// recorded or submitted.
#include "gpu_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/log.h"

// Records Vulkan work and submits it. A command buffer comes from gpu_acquire_command_buffer,
// takes one pass at a time (render, target-reading or copy) or a blit between passes, and ends in
// submit, which first sends the device's pending setup buffer. The device holds what the calls
// share: free lists of command buffers and fences, the list of live buffers, the caches of render
// passes and framebuffers, and the copy epoch. GpuTexture::layout follows the recording and not
// the execution, so barriers must be recorded in the order in which the work is meant to run.
static const uint32_t SETS_PER_POOL = 256;

// Only fills in the structure. `from` has to be the layout the image is in when the barrier runs,
// or its contents may be lost. The source access names writes alone, because earlier reads need
// only the execution order that the stage masks give.
static VkImageMemoryBarrier image_barrier(GpuTexture *t, VkImageLayout from, VkImageLayout to)
{
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = t->image;
    b.subresourceRange = {t->aspect, 0, 1, 0, 1};
    return b;
}

// Records the transition and leaves t->layout as it was; move_layout is the variant that keeps the
// tracked layout in step.
void gpu_image_barrier(VkCommandBuffer cmd, GpuTexture *t, VkImageLayout from, VkImageLayout to)
{
    VkImageMemoryBarrier b = image_barrier(t, from, to);
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
}

// Earlier writes of any kind become visible to everything after, the host included.
void gpu_memory_barrier(VkCommandBuffer cmd)
{
    VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    m.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    // A signalled fence alone does not make device writes visible to mapped memory: the host read
    // access, with the host stage in the destination mask, does that for downloads.
    m.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &m, 0, nullptr, 0,
                         nullptr);
}

// `to` may equal the current layout. The barrier then changes no layout but still makes a later
// access wait for earlier writes, which copy_use relies on.
static void move_layout(VkCommandBuffer cmd, GpuTexture *t, VkImageLayout to)
{
    gpu_image_barrier(cmd, t, t->layout, to);
    t->layout = to;
}

// In one barrier: the last render pass's targets back to rest, and a new
// pass's colour target and its depth target (or none) into its layouts.
static void move_targets(GpuCommandBuffer *c, GpuTexture *color, VkImageLayout color_to, GpuTexture *depth,
                         VkImageLayout depth_to)
{
    // Four is the most one call can need: two targets left by the last pass and two of the new
    // one.
    VkImageMemoryBarrier b[4];
    uint32_t n = 0;
    auto move = [&](GpuTexture *t, VkImageLayout to) {
        b[n++] = image_barrier(t, t->layout, to);
        t->layout = to;
    };
    // A target used again is skipped here and goes straight to its new layout below; two
    // transitions of one image in the same barrier call would have no defined order. If a pass on
    // X with depth Z is followed by one on Y with Z, three barriers result: X to rest, Y and Z
    // into the new pass's layouts.
    for (GpuTexture *t : c->unsettled)
        if (t && t != color && t != depth) move(t, t->rest_layout);
    // Forgetting them makes a second settle a no-op, and keeps a target from being sent to rest
    // later, in the middle of its next use.
    c->unsettled[0] = c->unsettled[1] = nullptr;
    if (color) move(color, color_to);
    if (depth) move(depth, depth_to);
    // Even without image barriers the call would make all stages wait for each other, so it is
    // left out when nothing moves.
    if (n)
        vkCmdPipelineBarrier(c->cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                             nullptr, 0, nullptr, n, b);
}

// The last render pass's targets back to rest, before anything else.
static void settle(GpuCommandBuffer *c)
{
    // With both targets null the two UNDEFINED arguments are not read. No render pass may be open
    // here, since these layout changes are not allowed inside one.
    move_targets(c, nullptr, VK_IMAGE_LAYOUT_UNDEFINED, nullptr, VK_IMAGE_LAYOUT_UNDEFINED);
}

// Command buffers.

GpuCommandBuffer *gpu_command_buffer_new(GpuDevice *dev)
{
    // Comes before the look at free_cmds, so that a buffer retired by now can be taken again.
    gpu_collect(dev);
    GpuCommandBuffer *c;
    if (!dev->free_cmds.empty()) {
        c = dev->free_cmds.back();
        dev->free_cmds.pop_back();
    } else {
        c = new GpuCommandBuffer{};
        c->dev = dev;
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = dev->command_pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        VkResult r = vkAllocateCommandBuffers(dev->device, &ai, &c->cmd);
        if (r != VK_SUCCESS) {
            gpu_set_error("vkAllocateCommandBuffers: %s", gpu_vk_result(r));
            delete c;
            return nullptr;
        }
    }
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(c->cmd, &bi);
    // Transfer memory used by this buffer is stamped with the serial in used_serial. Serials
    // follow the order in which recordings begin, which need not be the order of submission.
    c->serial = dev->next_serial++;
    c->submitted = false;
    c->fence = nullptr;
    // A reused buffer still owns the descriptor pools of its earlier recordings. Retiring has
    // reset them, so allocation starts again at the first.
    c->pool_index = 0;
    c->in_render = c->in_copy = false;
    c->unsettled[0] = c->unsettled[1] = nullptr;
    c->window = nullptr;
    c->acquire_semaphore = VK_NULL_HANDLE;
    dev->live_cmds.push_back(c);
    return c;
}

// One reference belongs to the command buffer and one to a caller that asked for the fence.
// Whoever drops the last one resets the fence, so fences in free_fences are unsignalled, as
// vkQueueSubmit requires. Null is accepted.
static void fence_unref(GpuDevice *dev, GpuFence *f)
{
    if (!f || --f->refs > 0) return;
    vkResetFences(dev->device, 1, &f->fence);
    dev->free_fences.push_back(f);
}

// Makes a command buffer reusable. The GPU must be done with it, because its descriptor sets and
// commands are reset here. It does not touch live_cmds: the caller takes the buffer off that list,
// as submit does with drop_from_live.
void gpu_command_buffer_retire(GpuDevice *dev, GpuCommandBuffer *c)
{
    fence_unref(dev, c->fence);
    c->fence = nullptr;
    // Resetting a pool frees all its sets at once; the pools themselves stay with the buffer for
    // its next recording.
    for (VkDescriptorPool p : c->pools) vkResetDescriptorPool(dev->device, p, 0);
    vkResetCommandBuffer(c->cmd, 0);
    dev->free_cmds.push_back(c);
}

// Destroys the buffer and its pools for good. It neither drops a fence reference nor takes the
// buffer off a list, so it is meant for one that has been through gpu_command_buffer_retire, and
// the caller must forget the pointer.
void gpu_command_buffer_free(GpuDevice *dev, GpuCommandBuffer *c)
{
    for (VkDescriptorPool p : c->pools) vkDestroyDescriptorPool(dev->device, p, nullptr);
    vkFreeCommandBuffers(dev->device, dev->command_pool, 1, &c->cmd);
    delete c;
}

// Hands out a buffer ready for recording, or null with gpu_error() set. The setup buffer may be
// open at the same time because submit sends it ahead of whatever buffer is submitted next.
GpuCommandBuffer *gpu_acquire_command_buffer(GpuDevice *dev)
{
    // Layouts are tracked per texture, not per command buffer: a second one
    // recorded at the same time could see the first one's passes half done.
    for (GpuCommandBuffer *c : dev->live_cmds)
        if (!c->submitted && c != dev->setup) {
            gpu_set_error("a command buffer is still being recorded: submit it first");
            log_printf("gpu", "%s", gpu_error());
            return nullptr;
        }
    return gpu_command_buffer_new(dev);
}

// Returns a fence with one reference, which submit passes on to the command buffer. A new fence is
// created without the signalled flag and so is in the same state as one from the free list.
static GpuFence *fence_get(GpuDevice *dev)
{
    GpuFence *f;
    if (!dev->free_fences.empty()) {
        f = dev->free_fences.back();
        dev->free_fences.pop_back();
    } else {
        f = new GpuFence{};
        VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        VkResult r = vkCreateFence(dev->device, &fi, nullptr, &f->fence);
        if (r != VK_SUCCESS) {
            gpu_set_error("vkCreateFence: %s", gpu_vk_result(r));
            delete f;
            return nullptr;
        }
    }
    f->refs = 1;
    return f;
}

// Erasing in place, not swapping with the last entry, keeps the list in the order the buffers were
// begun. A buffer that is not in the list changes nothing.
static void drop_from_live(GpuDevice *dev, GpuCommandBuffer *c)
{
    for (size_t i = 0; i < dev->live_cmds.size(); i++)
        if (dev->live_cmds[i] == c) {
            dev->live_cmds.erase(dev->live_cmds.begin() + (long)i);
            break;
        }
}

// With want_fence the caller gets a reference to the submission's fence.
static bool submit(GpuCommandBuffer *c, GpuFence **want_fence)
{
    GpuDevice *dev = c->dev;
    if (c->submitted) {
        gpu_set_error("command buffer submitted twice");
        return false;
    }
    // Ending the pass is enough even for a render pass: its targets land in `unsettled`, and the
    // settle below brings them to rest.
    if (c->in_render || c->in_copy) {
        log_printf("gpu", "submit with a pass still open; ending it");
        if (c->in_render) gpu_end_render_pass(&c->render);
        if (c->in_copy) gpu_end_copy_pass(&c->copy);
    }
    if (dev->setup && dev->setup != c) {
        GpuCommandBuffer *s = dev->setup;
        // Cleared before the recursive call, which therefore finds no setup buffer and goes no
        // deeper. Its work enters the queue first, so the commands of c can depend on it.
        dev->setup = nullptr;
        if (!submit(s, nullptr)) return false;
    }
    // The last point at which c can still take barriers: after vkEndCommandBuffer the targets
    // would stay in their attachment layouts and the next buffer would start from there.
    settle(c);
    if (c->window) gpu_swapchain_before_submit(c);
    vkEndCommandBuffer(c->cmd);
    GpuFence *f = fence_get(dev);
    VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSemaphore signal = c->window ? gpu_swapchain_present_semaphore(c) : VK_NULL_HANDLE;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    // A count of 0 keeps Vulkan from reading the null handle behind the pointer; both semaphores
    // exist only for buffers that draw to a window.
    si.waitSemaphoreCount = c->acquire_semaphore ? 1 : 0;
    si.pWaitSemaphores = &c->acquire_semaphore;
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &c->cmd;
    si.signalSemaphoreCount = signal ? 1 : 0;
    si.pSignalSemaphores = &signal;
    // A missing fence is turned into an error code, so that it takes the same cleanup path as a
    // refused submission.
    VkResult r = f ? vkQueueSubmit(dev->queue, 1, &si, f->fence) : VK_ERROR_OUT_OF_HOST_MEMORY;
    if (r != VK_SUCCESS) {
        gpu_set_error("vkQueueSubmit: %s", gpu_vk_result(r));
        // Nothing of it runs: retire it at once.
        vkDeviceWaitIdle(dev->device);
        if (c->window) gpu_swapchain_abandon(c);
        drop_from_live(dev, c);
        c->fence = nullptr;
        // c never took over this fence, so it is released here and not by the retire below. It is
        // null if fence_get failed.
        fence_unref(dev, f);
        // From here c is on the free list and may be handed out again: after this failure the
        // caller must not use the pointer.
        gpu_command_buffer_retire(dev, c);
        return false;
    }
    c->submitted = true;
    c->fence = f;
    if (want_fence) {
        // The caller's own reference, taken before anything below could retire c. The count is
        // then 2: retiring c leaves 1, and gpu_release_fence brings it to 0 and the fence back to
        // the free list.
        f->refs++;
        *want_fence = f;
    }
    // Follows vkQueueSubmit because presentation waits for the semaphore which that submission
    // signals.
    if (c->window) gpu_swapchain_present(c);
    gpu_collect(dev);
    return true;
}

bool gpu_submit(GpuCommandBuffer *cmd)
{
    return submit(cmd, nullptr);
}

// The fence returned carries a reference that the caller must give back with gpu_release_fence.
// Null means that the submission failed and there is nothing to release.
GpuFence *gpu_submit_and_acquire_fence(GpuCommandBuffer *cmd)
{
    GpuFence *f = nullptr;
    return submit(cmd, &f) ? f : nullptr;
}

// Blocks without a time limit until one fence, or with wait_all every fence, is signalled. An
// empty list succeeds at once, since vkWaitForFences does not accept a count of 0. The caller must
// hold a reference to each fence for the whole wait.
bool gpu_wait_for_fences(GpuDevice *dev, bool wait_all, GpuFence *const *fences, uint32_t count)
{
    std::vector<VkFence> list(count);
    for (uint32_t i = 0; i < count; i++) list[i] = fences[i]->fence;
    VkResult r = count ? vkWaitForFences(dev->device, count, list.data(), wait_all, UINT64_MAX) : VK_SUCCESS;
    gpu_collect(dev);
    if (r != VK_SUCCESS) gpu_set_error("vkWaitForFences: %s", gpu_vk_result(r));
    return r == VK_SUCCESS;
}

// Does not block. An error such as a lost device also reads as false, so a loop that only polls
// this would not end on one.
bool gpu_query_fence(GpuDevice *dev, GpuFence *fence)
{
    return vkGetFenceStatus(dev->device, fence->fence) == VK_SUCCESS;
}

// The caller's pointer is dead afterwards: the fence may already be serving another submission.
void gpu_release_fence(GpuDevice *dev, GpuFence *fence)
{
    fence_unref(dev, fence);
}

// Uniforms are push constants here, so each stage has a single slot, and the size must be a
// multiple of 4 and not 0, as Vulkan demands. Anything else is logged and the push is dropped.
static bool uniform_ok(uint32_t slot, uint32_t size)
{
    if (slot == 0 && size && size <= GPU_UNIFORM_MAX_BYTES && size % 4 == 0) return true;
    log_printf("gpu", "uniform slot %u of %u bytes not supported", slot, size);
    return false;
}

// Pushes through pipeline_layouts[0] whatever pipeline is bound. Vulkan keeps the values across
// pipelines only if their layouts declare identical push constant ranges, so all layouts must go
// on doing so.
void gpu_push_vertex_uniform_data(GpuCommandBuffer *cmd, uint32_t slot, const void *data, uint32_t size)
{
    if (uniform_ok(slot, size))
        vkCmdPushConstants(cmd->cmd, cmd->dev->pipeline_layouts[0], VK_SHADER_STAGE_VERTEX_BIT, 0, size, data);
}

// The fragment range starts right behind the vertex range, at GPU_UNIFORM_MAX_BYTES, so the two
// stages do not overwrite each other.
void gpu_push_fragment_uniform_data(GpuCommandBuffer *cmd, uint32_t slot, const void *data, uint32_t size)
{
    if (uniform_ok(slot, size))
        vkCmdPushConstants(cmd->cmd, cmd->dev->pipeline_layouts[0], VK_SHADER_STAGE_FRAGMENT_BIT, GPU_UNIFORM_MAX_BYTES,
                           size, data);
}

// The sums are made in 64 bits: x 0xFFFFFFFF with w 2 would wrap to 1 in 32 bits and pass. A null
// texture or an empty region also counts as outside, so callers may use the texture once this has
// returned true.
static bool region_inside(const GpuTexture *t, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    return t && w && h && (uint64_t)x + w <= t->width && (uint64_t)y + h <= t->height;
}

// A refused call: the reason for gpu_error() and the log.
static bool refuse(const char *why)
{
    gpu_set_error("%s", why);
    log_printf("gpu", "%s", why);
    return false;
}

// Copies a region with scaling and filtering, which the copy pass functions cannot do. It is
// recorded between passes and needs no copy pass around it.
bool gpu_blit_texture(GpuCommandBuffer *cmd, const GpuBlitInfo *info)
{
    const GpuTextureRegion &s = info->source, &d = info->destination;
    if (cmd->in_render || cmd->in_copy || !region_inside(s.texture, s.x, s.y, s.w, s.h) ||
        !region_inside(d.texture, d.x, d.y, d.w, d.h) || s.texture == d.texture ||
        s.texture->aspect != VK_IMAGE_ASPECT_COLOR_BIT || d.texture->aspect != VK_IMAGE_ASPECT_COLOR_BIT) {
        return refuse("blit refused: regions outside their textures, one texture, depth or inside a pass");
    }
    // One of the two textures may be a target of the last pass. Settling takes it out of
    // `unsettled` first, so that the moves below and a later barrier do not both manage its
    // layout.
    settle(cmd);
    move_layout(cmd->cmd, s.texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    move_layout(cmd->cmd, d.texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageBlit b{};
    b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.srcOffsets[0] = {(int32_t)s.x, (int32_t)s.y, 0};
    b.srcOffsets[1] = {(int32_t)(s.x + s.w), (int32_t)(s.y + s.h), 1};
    b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.dstOffsets[0] = {(int32_t)d.x, (int32_t)d.y, 0};
    b.dstOffsets[1] = {(int32_t)(d.x + d.w), (int32_t)(d.y + d.h), 1};
    vkCmdBlitImage(cmd->cmd, s.texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d.texture->image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b,
                   info->filter == GPU_FILTER_LINEAR ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
    move_layout(cmd->cmd, s.texture, s.texture->rest_layout);
    move_layout(cmd->cmd, d.texture, d.texture->rest_layout);
    return true;
}

// Render passes.

static void set_viewport(GpuCommandBuffer *c, const GpuViewport &v)
{
    // +Y up in clip space, as the shaders are written: a viewport of negative height.
    VkViewport vp{v.x, v.y + v.h, v.w, -v.h, v.min_depth, v.max_depth};
    // For a 640 x 448 target this gives y 448 and height -448: clip y +1 lands on row 0, and -1 on
    // the bottom edge at 448.
    vkCmdSetViewport(c->cmd, 0, 1, &vp);
}

static void set_scissor(GpuCommandBuffer *c, GpuRect r)
{
    // Vulkan refuses negative offsets: cut the rectangle at the target's edge.
    if (r.x < 0) r.w += r.x, r.x = 0;
    if (r.y < 0) r.h += r.y, r.y = 0;
    // x -8 with width 100 has become 0 and 92. With width 5 it has become -3, which is clamped to
    // 0 so that nothing is drawn; cast as it is, it would be a huge unsigned width.
    VkRect2D s{{r.x, r.y}, {(uint32_t)(r.w > 0 ? r.w : 0), (uint32_t)(r.h > 0 ? r.h : 0)}};
    vkCmdSetScissor(c->cmd, 0, 1, &s);
}

// Indexed by GpuLoadOp, so the entries must keep the order of that enum. pass_targets_ok refuses
// values above GPU_LOADOP_DONT_CARE, the last entry.
static const VkAttachmentLoadOp vk_load_ops[] = {VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                                 VK_ATTACHMENT_LOAD_OP_DONT_CARE};
static const VkAttachmentStoreOp vk_store_ops[] = {VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_STORE_OP_DONT_CARE};

// Shared by both kinds of render pass. A target count other than 1 leaves ct null and fails below.
// A depth_target without a texture is an error and does not mean "no depth". The load and store
// ops are checked because they index the tables above.
static bool pass_targets_ok(GpuCommandBuffer *cmd, const GpuColorTargetInfo *color_targets, uint32_t num_color_targets,
                            const GpuDepthStencilTargetInfo *depth_target)
{
    GpuTexture *ct = num_color_targets == 1 ? color_targets[0].texture : nullptr;
    GpuTexture *dt = depth_target ? depth_target->texture : nullptr;
    if (cmd->in_render || cmd->in_copy || !ct || !(ct->usage & GPU_TEXTUREUSAGE_COLOR_TARGET) ||
        (depth_target && (!dt || !(dt->usage & GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET))) ||
        color_targets[0].load_op > GPU_LOADOP_DONT_CARE || color_targets[0].store_op > GPU_STOREOP_DONT_CARE ||
        (dt && (depth_target->load_op > GPU_LOADOP_DONT_CARE || depth_target->store_op > GPU_STOREOP_DONT_CARE))) {
        gpu_set_error("render pass needs one colour target, an optional depth target and no open pass");
        log_printf("gpu", "%s", gpu_error());
        return false;
    }
    return true;
}

// The pass's state once it has begun: the whole target as viewport and scissor.
static GpuRenderPass *pass_begun(GpuCommandBuffer *cmd, GpuTexture *ct, GpuTexture *dt, uint32_t w, uint32_t h,
                                 bool read_target)
{
    GpuRenderPass &p = cmd->render;
    // The pass object lives inside the command buffer and is reused, so a pass pointer is good
    // only until the next pass begins. Pipeline and samplers are forgotten here: each pass has to
    // bind its own before it draws.
    p = GpuRenderPass{};
    p.cmd = cmd;
    p.color = ct;
    p.depth = dt;
    p.width = w;
    p.height = h;
    p.read_target = read_target;
    cmd->in_render = true;
    set_viewport(cmd, {0, 0, (float)w, (float)h, 0, 1});
    set_scissor(cmd, {0, 0, (int32_t)w, (int32_t)h});
    float zero[4] = {0, 0, 0, 0};
    vkCmdSetBlendConstants(cmd->cmd, zero);
    return &p;
}

GpuRenderPass *gpu_begin_render_pass(GpuCommandBuffer *cmd, const GpuColorTargetInfo *color_targets,
                                     uint32_t num_color_targets, const GpuDepthStencilTargetInfo *depth_target)
{
    if (!pass_targets_ok(cmd, color_targets, num_color_targets, depth_target)) return nullptr;
    GpuTexture *ct = color_targets[0].texture;
    GpuTexture *dt = depth_target ? depth_target->texture : nullptr;
    // Has to precede begin_rendering, since layouts cannot be changed once rendering has begun.
    move_targets(cmd, ct, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, dt,
                 VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);

    const GpuColorTargetInfo &ci = color_targets[0];
    VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    ca.imageView = ct->view;
    ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    ca.loadOp = vk_load_ops[ci.load_op];
    ca.storeOp = vk_store_ops[ci.store_op];
    ca.clearValue.color = {{ci.clear_color.r, ci.clear_color.g, ci.clear_color.b, ci.clear_color.a}};
    VkRenderingAttachmentInfo da{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    uint32_t w = ct->width, h = ct->height;
    if (dt) {
        da.imageView = dt->view;
        da.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        da.loadOp = vk_load_ops[depth_target->load_op];
        da.storeOp = vk_store_ops[depth_target->store_op];
        da.clearValue.depthStencil = {depth_target->clear_depth, 0};
        // The render area must fit both attachments: a 640 x 448 colour target with a 512 x 512
        // depth target gives 512 x 448.
        w = std::min(w, dt->width);
        h = std::min(h, dt->height);
    }
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {w, h}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &ca;
    ri.pDepthAttachment = dt ? &da : nullptr;
    cmd->dev->begin_rendering(cmd->cmd, &ri);
    return pass_begun(cmd, ct, dt, w, h, false);
}

// Target-reading passes: classic render passes, since an input attachment
// needs one here. The colour target is attachment 0 as colour and input
// attachment in the general layout, the depth target attachment 1 in the
// layout it has in any pass; both stay in their layouts through the pass.

VkRenderPass gpu_target_read_pass(GpuDevice *dev, GpuTextureFormat color, GpuTextureFormat depth, GpuLoadOp color_load,
                                  GpuStoreOp color_store, GpuLoadOp depth_load, GpuStoreOp depth_store)
{
    // Formats take four bits each and the ops two each, so format values must stay below 16 for
    // keys to be unique. Colour format 1, depth format 2 and colour load op 1, with the rest 0,
    // give 0x121.
    uint32_t key = (uint32_t)color | (uint32_t)depth << 4 | (uint32_t)color_load << 8 | (uint32_t)color_store << 10 |
                   (uint32_t)depth_load << 12 | (uint32_t)depth_store << 14;
    for (const GpuTargetReadPass &p : dev->read_passes)
        if (p.key == key) return p.pass;
    bool has_depth = depth != GPU_FORMAT_INVALID;
    VkAttachmentDescription att[2] = {};
    att[0].format = gpu_vk_format(color);
    att[0].samples = VK_SAMPLE_COUNT_1_BIT;
    att[0].loadOp = vk_load_ops[color_load];
    att[0].storeOp = vk_store_ops[color_store];
    att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    // Takes over the sample count and the stencil ops. Without depth the entry is filled in all
    // the same, but attachmentCount 1 leaves it out.
    att[1] = att[0];
    att[1].format = gpu_vk_format(depth);
    att[1].loadOp = vk_load_ops[depth_load];
    att[1].storeOp = vk_store_ops[depth_store];
    att[1].initialLayout = att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference color_ref{0, VK_IMAGE_LAYOUT_GENERAL};
    VkAttachmentReference depth_ref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    // Lets a fragment read what earlier primitives wrote to the same pixel, in drawing order and
    // with no barrier between draws. Without it, overlapping primitives that read the target would
    // race.
    sub.flags = VK_SUBPASS_DESCRIPTION_RASTERIZATION_ORDER_ATTACHMENT_COLOR_ACCESS_BIT_EXT;
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.inputAttachmentCount = 1;
    sub.pInputAttachments = &color_ref;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &color_ref;
    sub.pDepthStencilAttachment = has_depth ? &depth_ref : nullptr;
    // The barriers around every pass order it with the rest: no dependencies
    // of its own (the implicit ones would add barriers of their own).
    VkSubpassDependency deps[2] = {};
    deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    deps[0].dstSubpass = 0;
    deps[0].srcStageMask = deps[0].dstStageMask = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    deps[1].srcSubpass = 0;
    deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    deps[1].srcStageMask = deps[1].dstStageMask = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    VkRenderPassCreateInfo ci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    ci.attachmentCount = has_depth ? 2 : 1;
    ci.pAttachments = att;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    ci.dependencyCount = 2;
    ci.pDependencies = deps;
    VkRenderPass pass;
    VkResult r = vkCreateRenderPass(dev->device, &ci, nullptr, &pass);
    if (r != VK_SUCCESS) {
        gpu_set_error("vkCreateRenderPass: %s", gpu_vk_result(r));
        return VK_NULL_HANDLE;
    }
    dev->read_passes.push_back({key, pass});
    return pass;
}

// Looks up by the two textures alone. The pair also settles the size, the formats and the
// attachment count, and Vulkan lets a framebuffer be used with any render pass that differs only
// in load and store ops or layouts, so `pass` matters only when one is created.
static VkFramebuffer framebuffer_for(GpuDevice *dev, GpuTexture *ct, GpuTexture *dt, VkRenderPass pass, uint32_t w,
                                     uint32_t h)
{
    for (const GpuFramebuffer &f : dev->framebuffers)
        if (f.color == ct && f.depth == dt) return f.framebuffer;
    VkImageView views[2] = {ct->view, dt ? dt->view : VK_NULL_HANDLE};
    VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fi.renderPass = pass;
    fi.attachmentCount = dt ? 2 : 1;
    fi.pAttachments = views;
    fi.width = w;
    fi.height = h;
    fi.layers = 1;
    VkFramebuffer fb;
    VkResult r = vkCreateFramebuffer(dev->device, &fi, nullptr, &fb);
    if (r != VK_SUCCESS) {
        gpu_set_error("vkCreateFramebuffer: %s", gpu_vk_result(r));
        return VK_NULL_HANDLE;
    }
    dev->framebuffers.push_back({ct, dt, fb});
    return fb;
}

// Destroys the cached framebuffers that use t, or all of them when t is null. It must run before t
// goes away, because a new texture at the same address would otherwise find the old framebuffer.
// The GPU must have finished with them.
void gpu_framebuffers_forget(GpuDevice *dev, GpuTexture *t)
{
    // `kept` never gets ahead of the loop, so the survivors can be moved down in the vector while
    // it is being walked.
    size_t kept = 0;
    for (const GpuFramebuffer &f : dev->framebuffers) {
        if (!t || f.color == t || f.depth == t) vkDestroyFramebuffer(dev->device, f.framebuffer, nullptr);
        else dev->framebuffers[kept++] = f;
    }
    dev->framebuffers.resize(kept);
}

// Like gpu_begin_render_pass, but the shaders can also read the colour target. Only pipelines with
// read_pass set can be bound in it. color_target must not be null.
GpuRenderPass *gpu_begin_target_read_pass(GpuCommandBuffer *cmd, const GpuColorTargetInfo *color_target,
                                          const GpuDepthStencilTargetInfo *depth_target)
{
    GpuDevice *dev = cmd->dev;
    if (!pass_targets_ok(cmd, color_target, 1, depth_target)) return nullptr;
    GpuTexture *ct = color_target->texture;
    GpuTexture *dt = depth_target ? depth_target->texture : nullptr;
    if (!dev->target_reads || ct->swapchain) {
        refuse("target-reading pass refused: the device cannot read targets, or a swapchain image");
        return nullptr;
    }
    uint32_t w = dt ? std::min(ct->width, dt->width) : ct->width,
             h = dt ? std::min(ct->height, dt->height) : ct->height;
    // Without depth fixed values stand for format and ops, so passes with equal colour settings
    // share one cache entry.
    VkRenderPass pass = gpu_target_read_pass(
        dev, ct->format, dt ? dt->format : GPU_FORMAT_INVALID, color_target->load_op, color_target->store_op,
        dt ? depth_target->load_op : GPU_LOADOP_DONT_CARE, dt ? depth_target->store_op : GPU_STOREOP_DONT_CARE);
    VkFramebuffer fb = pass ? framebuffer_for(dev, ct, dt, pass, w, h) : VK_NULL_HANDLE;
    if (!fb) {
        log_printf("gpu", "target-reading pass: %s", gpu_error());
        return nullptr;
    }
    // Done only once the render pass and the framebuffer exist, so that a failure above leaves the
    // layouts and the recording untouched.
    move_targets(cmd, ct, VK_IMAGE_LAYOUT_GENERAL, dt, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    const GpuColor &c = color_target->clear_color;
    VkClearValue clears[2];
    clears[0].color = {{c.r, c.g, c.b, c.a}};
    // Indexed by attachment number. Vulkan ignores the value of an attachment whose load op is not
    // a clear.
    clears[1].depthStencil = {dt ? depth_target->clear_depth : 0, 0};
    VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = pass;
    bi.framebuffer = fb;
    bi.renderArea = {{0, 0}, {w, h}};
    bi.clearValueCount = dt ? 2 : 1;
    bi.pClearValues = clears;
    vkCmdBeginRenderPass(cmd->cmd, &bi, VK_SUBPASS_CONTENTS_INLINE);
    return pass_begun(cmd, ct, dt, w, h, true);
}

bool gpu_set_viewport(GpuRenderPass *pass, const GpuViewport *viewport)
{
    const GpuViewport &v = *viewport;
    // Written as !(x > 0) and not x <= 0, so that NaN is refused as well. min_depth may be larger
    // than max_depth, which Vulkan permits.
    if (!(v.w > 0) || !(v.h > 0) || !std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.w) ||
        !std::isfinite(v.h) || !(v.min_depth >= 0 && v.min_depth <= 1) || !(v.max_depth >= 0 && v.max_depth <= 1))
        return refuse("viewport refused: empty, not finite or depth outside 0..1");
    set_viewport(pass->cmd, v);
    return true;
}

bool gpu_set_scissor(GpuRenderPass *pass, const GpuRect *scissor)
{
    const GpuRect &r = *scissor;
    // Vulkan does not allow offset plus size to overflow a signed 32-bit value, so the sum is made
    // in 64 bits: x 0x7FFFFFFF with width 1 is refused. Negative offsets and sizes pass and are
    // cut in set_scissor.
    if ((int64_t)r.x + r.w > INT32_MAX || (int64_t)r.y + r.h > INT32_MAX)
        return refuse("scissor refused: offset and size pass 2^31");
    set_scissor(pass->cmd, r);
    return true;
}

// Holds until it is set again or the next pass starts, which puts the constants back to zero.
void gpu_set_blend_constants(GpuRenderPass *pass, GpuColor constants)
{
    float c[4] = {constants.r, constants.g, constants.b, constants.a};
    vkCmdSetBlendConstants(pass->cmd->cmd, c);
}

void gpu_bind_graphics_pipeline(GpuRenderPass *pass, GpuGraphicsPipeline *pipeline)
{
    // A pass without depth matches only pipelines built with GPU_FORMAT_INVALID as their depth
    // format.
    GpuTextureFormat depth = pass->depth ? pass->depth->format : GPU_FORMAT_INVALID;
    if (!pipeline || pipeline->color_format != pass->color->format || pipeline->depth_format != depth ||
        pipeline->read_pass != pass->read_target) {
        log_printf("gpu", "pipeline does not match the render pass targets");
        // Draws after a mismatch are skipped; keeping the earlier pipeline would draw them with
        // the wrong state.
        pass->pipeline = nullptr;
        return;
    }
    vkCmdBindPipeline(pass->cmd->cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->pipeline);
    pass->pipeline = pipeline;
    // The new pipeline may have another number of samplers or read the target, and so need a set
    // of another layout, even if the bound textures are the same.
    pass->samplers_dirty = true;
}

void gpu_bind_vertex_buffers(GpuRenderPass *pass, uint32_t first_slot, const GpuBufferBinding *bindings, uint32_t count)
{
    if (first_slot != 0 || count != 1 || !bindings[0].buffer) {
        refuse("one vertex buffer in slot 0 only");
        return;
    }
    // Vulkan requires the offset to lie below the buffer's size, so an offset equal to the size is
    // refused too.
    if (bindings[0].offset >= bindings[0].buffer->size) {
        refuse("vertex buffer refused: offset past the buffer's end");
        return;
    }
    VkDeviceSize offset = bindings[0].offset;
    vkCmdBindVertexBuffers(pass->cmd->cmd, 0, 1, &bindings[0].buffer->buffer, &offset);
}

void gpu_bind_fragment_samplers(GpuRenderPass *pass, uint32_t first_slot, const GpuTextureSamplerBinding *bindings,
                                uint32_t count)
{
    if ((uint64_t)first_slot + count > GPU_MAX_FRAGMENT_SAMPLERS) {
        log_printf("gpu", "fragment sampler slots %u..%u out of range", first_slot, first_slot + count);
        return;
    }
    // Only stored here: bind_samplers checks the textures and writes the descriptors at the next
    // draw, so slots can be set in several calls and before the pipeline.
    for (uint32_t i = 0; i < count; i++) pass->samplers[first_slot + i] = bindings[i];
    pass->samplers_dirty = true;
}

// Allocates from the pool at pool_index and moves on to the next when that one is full, creating a
// pool when the index reaches the end of the list. The 257th set thus comes from the second pool.
// Sets are not freed singly; retiring the command buffer resets all its pools.
static VkDescriptorSet new_descriptor_set(GpuCommandBuffer *c, VkDescriptorSetLayout layout)
{
    GpuDevice *dev = c->dev;
    for (;;) {
        if (c->pool_index == c->pools.size()) {
            // Sized for sets that use every sampler slot, so that a pool runs out of sets before
            // it runs out of descriptors.
            VkDescriptorPoolSize sizes[2] = {
                {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, SETS_PER_POOL * GPU_MAX_FRAGMENT_SAMPLERS},
                {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, SETS_PER_POOL}};
            VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
            pi.maxSets = SETS_PER_POOL;
            pi.poolSizeCount = dev->target_reads ? 2 : 1;
            pi.pPoolSizes = sizes;
            VkDescriptorPool pool;
            if (vkCreateDescriptorPool(dev->device, &pi, nullptr, &pool) != VK_SUCCESS) return VK_NULL_HANDLE;
            c->pools.push_back(pool);
        }
        VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        ai.descriptorPool = c->pools[c->pool_index];
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &layout;
        VkDescriptorSet set;
        if (vkAllocateDescriptorSets(dev->device, &ai, &set) == VK_SUCCESS) return set;
        c->pool_index++;
    }
}

// The pipeline's samplers, and for a pipeline that reads its target the
// colour target as the input attachment after them.
static bool bind_samplers(GpuRenderPass *p)
{
    const bool reads = p->pipeline->read_target;
    uint32_t n = p->pipeline->num_samplers, count = n + (reads ? 1 : 0);
    // A clean flag means that the set bound by an earlier draw still holds, so draws in a row with
    // the same textures share one set.
    if (!count || !p->samplers_dirty) return true;
    VkDescriptorImageInfo images[GPU_MAX_FRAGMENT_SAMPLERS + 1];
    VkWriteDescriptorSet writes[GPU_MAX_FRAGMENT_SAMPLERS + 1];
    for (uint32_t i = 0; i < n; i++) {
        GpuTexture *t = p->samplers[i].texture;
        // The pass's own colour target is refused as a sampled texture: it is in an attachment
        // layout, not in the shader-read layout given below. A shader gets at it through the input
        // attachment instead.
        if (!t || !p->samplers[i].sampler || !(t->usage & GPU_TEXTUREUSAGE_SAMPLER) || t == p->color) {
            log_printf("gpu", "draw skipped: sampler slot %u has no sampled texture", i);
            return false;
        }
        images[i] = {p->samplers[i].sampler->sampler, t->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    }
    // The input attachment takes the binding after the samplers: with two samplers they are at 0
    // and 1 and the target at 2.
    if (reads) images[n] = {VK_NULL_HANDLE, p->color->view, VK_IMAGE_LAYOUT_GENERAL};
    GpuDevice *dev = p->cmd->dev;
    // A new set for each change, because one that recorded draws already refer to may not be
    // rewritten before they have run.
    VkDescriptorSet set = new_descriptor_set(p->cmd, reads ? dev->read_set_layouts[n] : dev->set_layouts[n]);
    if (!set) {
        log_printf("gpu", "draw skipped: no descriptor set");
        return false;
    }
    for (uint32_t i = 0; i < count; i++) {
        writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType =
            i < n ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
        writes[i].pImageInfo = &images[i];
    }
    vkUpdateDescriptorSets(dev->device, count, writes, 0, nullptr);
    VkPipelineLayout layout = reads ? dev->read_pipeline_layouts[n] : dev->pipeline_layouts[n];
    vkCmdBindDescriptorSets(p->cmd->cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    p->samplers_dirty = false;
    return true;
}

void gpu_draw_primitives(GpuRenderPass *pass, uint32_t num_vertices, uint32_t num_instances, uint32_t first_vertex,
                         uint32_t first_instance)
{
    if (!pass->pipeline) {
        log_printf("gpu", "draw skipped: no pipeline bound");
        return;
    }
    // A failure leaves samplers_dirty set, so the next draw checks the slots again and can succeed
    // once they are filled.
    if (!bind_samplers(pass)) return;
    vkCmdDraw(pass->cmd->cmd, num_vertices, num_instances, first_vertex, first_instance);
}

void gpu_end_render_pass(GpuRenderPass *pass)
{
    GpuCommandBuffer *c = pass->cmd;
    // Ending twice is harmless; submit may also have ended the pass already.
    if (!c->in_render) return;
    if (pass->read_target) vkCmdEndRenderPass(c->cmd);
    else c->dev->end_rendering(c->cmd);
    // The targets keep their attachment layouts for now. The next pass may still sample them,
    // because move_targets puts them to rest before it starts rendering.
    c->unsettled[0] = pass->color;
    c->unsettled[1] = pass->depth;
    c->in_render = false;
}

// Copy passes.

GpuCopyPass *gpu_begin_copy_pass(GpuCommandBuffer *cmd)
{
    if (cmd->in_render || cmd->in_copy) {
        log_printf("gpu", "copy pass refused: a pass is open");
        return nullptr;
    }
    settle(cmd);
    GpuCopyPass &p = cmd->copy;
    p.cmd = cmd;
    // Raising the device's counter makes the copy_epoch of every texture and buffer outdated at
    // once, so nothing has to be reset one by one to mark it as unused in this pass.
    p.epoch = ++cmd->dev->copy_epoch;
    p.touched.clear();
    p.buffer_written = false;
    cmd->in_copy = true;
    // Buffers have no layout and so get no barrier from copy_use; this one makes earlier writes to
    // them visible to the copies.
    gpu_memory_barrier(cmd->cmd);
    return &p;
}

// Brings a texture into the layout of one copy; a second copy that meets a
// write of this pass to the same texture waits for it.
static void copy_use(GpuCopyPass *p, GpuTexture *t, VkImageLayout need, bool write)
{
    // The first use in a pass always moves the texture and lists it for gpu_end_copy_pass. Later
    // uses need a barrier only if the layout changes or a write is involved: two uploads to one
    // texture are kept in order by a barrier from the transfer layout to itself, while two
    // downloads from an unwritten texture need none.
    if (t->copy_epoch != p->epoch) {
        t->copy_epoch = p->epoch;
        t->copy_written = false;
        p->touched.push_back(t);
        move_layout(p->cmd->cmd, t, need);
    } else if (t->layout != need || write || t->copy_written) {
        move_layout(p->cmd->cmd, t, need);
    }
    if (write) t->copy_written = true;
}

// Everything but D16 counts as 4 bytes, so a format of another size needs its own case here, or
// the range checks and copies will be wrong.
static uint32_t texel_bytes(const GpuTexture *t)
{
    return t->format == GPU_FORMAT_D16_UNORM ? 2 : 4;
}

// The transfer memory a copy uses, or null when the layout of the pixels does not fit.
static GpuTransferMemory *transfer_span(GpuCopyPass *p, const GpuTextureTransferInfo *tt, GpuTransferBufferUsage usage,
                                        const GpuTextureRegion *r, uint32_t *row, uint32_t *rows)
{
    GpuTransferBuffer *tb = tt->transfer_buffer;
    if (!tb || tb->usage != usage || !region_inside(r->texture, r->x, r->y, r->w, r->h)) return nullptr;
    uint32_t bpp = texel_bytes(r->texture);
    *row = tt->pixels_per_row ? tt->pixels_per_row : r->w;
    *rows = tt->rows_per_layer ? tt->rows_per_layer : r->h;
    // The last row needs only its own w texels: a 16 x 8 region with 32 pixels per row and 4 bytes
    // per texel ends (32 * 7 + 16) * 4 = 960 bytes after the offset. h is at least 1 here, as
    // region_inside has refused 0.
    uint64_t end = tt->offset + ((uint64_t)*row * (r->h - 1) + r->w) * bpp;
    if (*row < r->w || *rows < r->h || tt->offset % bpp || end > tb->size) return nullptr;
    GpuTransferMemory *m = &tb->memories[tb->current];
    // Marks the memory as used by this command buffer. The copy is tied to the memory that is
    // current now, even if `current` changes later.
    m->used_serial = p->cmd->serial;
    return m;
}

static VkBufferImageCopy image_copy(const GpuTextureTransferInfo *tt, const GpuTextureRegion *r, uint32_t row,
                                    uint32_t rows)
{
    VkBufferImageCopy c{};
    c.bufferOffset = tt->offset;
    // Vulkan counts both in texels and not in bytes; transfer_span has already replaced zeros by
    // the region's own size.
    c.bufferRowLength = row;
    c.bufferImageHeight = rows;
    c.imageSubresource = {r->texture->aspect, 0, 0, 1};
    c.imageOffset = {(int32_t)r->x, (int32_t)r->y, 0};
    c.imageExtent = {r->w, r->h, 1};
    return c;
}

// Only records the copy. The GPU reads the transfer memory when the command buffer runs, so the
// pixels must be in place by the time it is submitted.
bool gpu_upload_to_texture(GpuCopyPass *pass, const GpuTextureTransferInfo *source, const GpuTextureRegion *destination)
{
    uint32_t row, rows;
    GpuTransferMemory *m = transfer_span(pass, source, GPU_TRANSFERBUFFERUSAGE_UPLOAD, destination, &row, &rows);
    if (!m) {
        return refuse("texture upload refused: region or transfer buffer out of range");
    }
    copy_use(pass, destination->texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, true);
    VkBufferImageCopy c = image_copy(source, destination, row, rows);
    vkCmdCopyBufferToImage(pass->cmd->cmd, m->buffer, destination->texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           1, &c);
    return true;
}

// The pixels are in the transfer memory only after the submission's fence has signalled; the
// barrier in gpu_end_copy_pass makes them visible to the host.
bool gpu_download_from_texture(GpuCopyPass *pass, const GpuTextureRegion *source,
                               const GpuTextureTransferInfo *destination)
{
    uint32_t row, rows;
    GpuTransferMemory *m = transfer_span(pass, destination, GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, source, &row, &rows);
    if (!m) {
        return refuse("texture download refused: region or transfer buffer out of range");
    }
    copy_use(pass, source->texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, false);
    VkBufferImageCopy c = image_copy(destination, source, row, rows);
    vkCmdCopyImageToBuffer(pass->cmd->cmd, source->texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m->buffer, 1,
                           &c);
    return true;
}

bool gpu_upload_to_buffer(GpuCopyPass *pass, const GpuTransferBufferLocation *source,
                          const GpuBufferRegion *destination)
{
    GpuTransferBuffer *tb = source->transfer_buffer;
    GpuBuffer *b = destination->buffer;
    if (!tb || tb->usage != GPU_TRANSFERBUFFERUSAGE_UPLOAD || !b || !destination->size ||
        (uint64_t)source->offset + destination->size > tb->size ||
        (uint64_t)destination->offset + destination->size > b->size) {
        return refuse("buffer upload refused: range out of its buffers");
    }
    // A second upload to one buffer in the same pass waits for the first, so where they overlap
    // the later one wins. The first needs no barrier of its own, as the pass began with one.
    if (b->copy_epoch == pass->epoch) gpu_memory_barrier(pass->cmd->cmd);
    b->copy_epoch = pass->epoch;
    GpuTransferMemory &m = tb->memories[tb->current];
    m.used_serial = pass->cmd->serial;
    VkBufferCopy c{source->offset, destination->offset, destination->size};
    vkCmdCopyBuffer(pass->cmd->cmd, m.buffer, b->buffer, 1, &c);
    return true;
}

bool gpu_copy_texture_to_texture(GpuCopyPass *pass, const GpuTextureLocation *source,
                                 const GpuTextureLocation *destination, uint32_t w, uint32_t h)
{
    GpuTexture *s = source->texture, *d = destination->texture;
    // The texels are copied as raw bits, so two colour formats may differ if their texels are
    // equally large. Depth textures must have the same format.
    if (!region_inside(s, source->x, source->y, w, h) || !region_inside(d, destination->x, destination->y, w, h) ||
        s == d || s->aspect != d->aspect || texel_bytes(s) != texel_bytes(d) ||
        (s->aspect != VK_IMAGE_ASPECT_COLOR_BIT && s->format != d->format)) {
        return refuse("texture copy refused: regions outside, one texture or formats that differ");
    }
    copy_use(pass, s, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, false);
    copy_use(pass, d, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, true);
    VkImageCopy c{};
    c.srcSubresource = {s->aspect, 0, 0, 1};
    c.srcOffset = {(int32_t)source->x, (int32_t)source->y, 0};
    c.dstSubresource = {d->aspect, 0, 0, 1};
    c.dstOffset = {(int32_t)destination->x, (int32_t)destination->y, 0};
    c.extent = {w, h, 1};
    vkCmdCopyImage(pass->cmd->cmd, s->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    return true;
}

// Copies each rectangle to the same position in the other texture, with one command for them all.
// A single bad rectangle refuses the whole list before anything is recorded. Both textures must be
// non-null.
bool gpu_copy_texture_rects(GpuCopyPass *pass, GpuTexture *source, GpuTexture *destination, const GpuRect *rects,
                            uint32_t count)
{
    GpuTexture *s = source, *d = destination;
    if (s == d || s->aspect != VK_IMAGE_ASPECT_COLOR_BIT || d->aspect != VK_IMAGE_ASPECT_COLOR_BIT ||
        texel_bytes(s) != texel_bytes(d))
        return refuse("texture copy refused: one texture or formats that differ");
    // Kept in the pass object so that its storage is reused from call to call.
    std::vector<VkImageCopy> &regions = pass->regions;
    regions.clear();
    for (uint32_t i = 0; i < count; i++) {
        const GpuRect &r = rects[i];
        if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 ||
            !region_inside(s, (uint32_t)r.x, (uint32_t)r.y, (uint32_t)r.w, (uint32_t)r.h) ||
            !region_inside(d, (uint32_t)r.x, (uint32_t)r.y, (uint32_t)r.w, (uint32_t)r.h))
            return refuse("texture copy refused: a rectangle outside");
        VkImageCopy c{};
        c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.srcOffset = c.dstOffset = {r.x, r.y, 0};
        c.extent = {(uint32_t)r.w, (uint32_t)r.h, 1};
        regions.push_back(c);
    }
    // Returns before copy_use, so an empty list moves no layouts; vkCmdCopyImage also needs at
    // least one region.
    if (regions.empty()) return true;
    copy_use(pass, s, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, false);
    copy_use(pass, d, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, true);
    vkCmdCopyImage(pass->cmd->cmd, s->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)regions.size(), regions.data());
    return true;
}

// Brings every texture of the pass back to its rest layout. `touched` holds plain pointers, so a
// texture must not be destroyed between its first copy and this call.
void gpu_end_copy_pass(GpuCopyPass *pass)
{
    GpuCommandBuffer *c = pass->cmd;
    if (!c->in_copy) return;
    for (GpuTexture *t : pass->touched) move_layout(c->cmd, t, t->rest_layout);
    // The layout moves cover only images; this makes the buffer writes of the pass visible to
    // later draws and, for downloads, to the host.
    gpu_memory_barrier(c->cmd);
    pass->touched.clear();
    c->in_copy = false;
}
