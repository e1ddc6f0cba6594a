// GPU layer: shaders and graphics pipelines.
#include "gpu_internal.h"

#include <cstring>

#include "runtime/log.h"

// Shaders.
GpuShader *gpu_shader_create(GpuDevice *dev, const GpuShaderInfo *info)
{
    // SPIR-V is a stream of 32-bit words, so a size that is not a multiple of 4 cannot be a
    // module.
    if (!info->code || !info->code_size || info->code_size % 4) {
        gpu_set_error("shader code of %zu bytes is not SPIR-V", info->code_size);
        return nullptr;
    }
    // Pipeline creation names "main" for both stages, so another name has to be refused here. A
    // null entry point is accepted as the same thing.
    if (info->entrypoint && strcmp(info->entrypoint, "main")) {
        gpu_set_error("shader entry point must be \"main\"");
        return nullptr;
    }
    // Vertex shaders get no samplers. The limit for fragment shaders also keeps num_samplers a
    // valid index into the device's layout arrays, which have GPU_MAX_FRAGMENT_SAMPLERS + 1
    // entries.
    uint32_t max_samplers = info->stage == GPU_SHADERSTAGE_FRAGMENT ? (uint32_t)GPU_MAX_FRAGMENT_SAMPLERS : 0u;
    if (info->num_samplers > max_samplers || info->num_uniform_buffers > 1) {
        gpu_set_error("shader resources not supported: %u samplers, %u uniform buffers", info->num_samplers,
                      info->num_uniform_buffers);
        return nullptr;
    }
    VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    mi.codeSize = info->code_size;
    mi.pCode = info->code;
    GpuShader *s = new GpuShader{};
    s->stage = info->stage;
    s->num_samplers = info->num_samplers;
    // gpu_created deletes the new object and returns null if Vulkan refuses the module; otherwise
    // it puts it on the live list.
    return gpu_created(dev, s, vkCreateShaderModule(dev->device, &mi, nullptr, &s->module), "vkCreateShaderModule",
                       GPU_OBJ_SHADER);
}

void gpu_shader_release(GpuDevice *dev, GpuShader *shader)
{
    gpu_release_object(dev, shader ? &shader->obj : nullptr);
}

// Graphics pipelines.

static const VkBlendFactor vk_blend_factors[GPU_BLENDFACTOR_COUNT] = {
    VK_BLEND_FACTOR_ZERO,           VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_ALPHA,      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA,      VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
    VK_BLEND_FACTOR_SRC1_ALPHA,
};
// Indexed by the blend operation, so the order must follow that enum. pipeline_info_valid refuses
// values past GPU_BLENDOP_REVERSE_SUBTRACT, the last entry here.
static const VkBlendOp vk_blend_ops[] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT};
// Indexed by the compare operation in the same way, with GPU_COMPAREOP_ALWAYS as the last value
// allowed.
static const VkCompareOp vk_compare_ops[] = {
    VK_COMPARE_OP_NEVER,
    VK_COMPARE_OP_LESS,
    VK_COMPARE_OP_EQUAL,
    VK_COMPARE_OP_LESS_OR_EQUAL,
    VK_COMPARE_OP_GREATER,
    VK_COMPARE_OP_NOT_EQUAL,
    VK_COMPARE_OP_GREATER_OR_EQUAL,
    VK_COMPARE_OP_ALWAYS,
};

// Tells whether blending takes the fragment shader's second colour output. With blending off the
// factors have no effect, so such a state is accepted even on a device without dual-source
// blending.
static bool uses_src1(const GpuColorTargetBlendState &b)
{
    return b.enable_blend && (b.src_color_blendfactor == GPU_BLENDFACTOR_SRC1_ALPHA ||
                              b.dst_color_blendfactor == GPU_BLENDFACTOR_SRC1_ALPHA ||
                              b.src_alpha_blendfactor == GPU_BLENDFACTOR_SRC1_ALPHA ||
                              b.dst_alpha_blendfactor == GPU_BLENDFACTOR_SRC1_ALPHA);
}

// Checks the description before anything is built from it. The tests form one chain: the first
// that fails sets the error, and later ones can rely on the earlier ones, as creation relies on
// both shaders being present and on the enum values fitting the tables above.
static bool pipeline_info_valid(const GpuDevice *dev, const GpuGraphicsPipelineInfo *info)
{
    const GpuColorTargetBlendState &b = info->blend_state;
    if (!info->vertex_shader || info->vertex_shader->stage != GPU_SHADERSTAGE_VERTEX || !info->fragment_shader ||
        info->fragment_shader->stage != GPU_SHADERSTAGE_FRAGMENT)
        gpu_set_error("pipeline needs a vertex and a fragment shader");
    else if (info->num_fragment_constants > GPU_MAX_SPECIALISATION_CONSTANTS ||
             (info->num_fragment_constants && !info->fragment_constants))
        gpu_set_error("pipeline specialisation constants not supported");
    else if (info->num_vertex_attributes > GPU_MAX_VERTEX_ATTRIBUTES ||
             (info->num_vertex_attributes && !info->vertex_pitch))
        gpu_set_error("pipeline vertex input not supported");
    else if (b.src_color_blendfactor >= GPU_BLENDFACTOR_COUNT || b.dst_color_blendfactor >= GPU_BLENDFACTOR_COUNT ||
             b.src_alpha_blendfactor >= GPU_BLENDFACTOR_COUNT || b.dst_alpha_blendfactor >= GPU_BLENDFACTOR_COUNT ||
             b.color_blend_op > GPU_BLENDOP_REVERSE_SUBTRACT || b.alpha_blend_op > GPU_BLENDOP_REVERSE_SUBTRACT ||
             info->compare_op > GPU_COMPAREOP_ALWAYS)
        gpu_set_error("pipeline blend or depth state out of range");
    else if ((info->read_target || info->in_read_pass) && !dev->target_reads)
        gpu_set_error("pipeline reads its target, which the device cannot do");
    else if (uses_src1(b) && !dev->dual_source)
        gpu_set_error("pipeline needs dual-source blending, which the device lacks");
    else if (gpu_vk_format(info->color_format) == VK_FORMAT_UNDEFINED || gpu_format_is_depth(info->color_format) ||
             (info->depth_format != GPU_FORMAT_INVALID && !gpu_format_is_depth(info->depth_format)))
        gpu_set_error("pipeline target formats not supported");
    else return true;
    // Reached from each failed test, with the error text already set.
    return false;
}

// Turns a checked description into a Vulkan pipeline. The create structures live on this stack
// frame and point at each other, so they must all stay in scope until vkCreateGraphicsPipelines
// returns. Ordinary pipelines are made for dynamic rendering, those for target-reading passes
// against a classic render pass.
GpuGraphicsPipeline *gpu_graphics_pipeline_create(GpuDevice *dev, const GpuGraphicsPipelineInfo *info)
{
    if (!pipeline_info_valid(dev, info)) return nullptr;
    VkPipelineShaderStageCreateInfo stages[2] = {};
    stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                 nullptr,
                 0,
                 VK_SHADER_STAGE_VERTEX_BIT,
                 info->vertex_shader->module,
                 "main",
                 nullptr};
    stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                 nullptr,
                 0,
                 VK_SHADER_STAGE_FRAGMENT_BIT,
                 info->fragment_shader->module,
                 "main",
                 nullptr};

    VkSpecializationMapEntry constants[GPU_MAX_SPECIALISATION_CONSTANTS];
    VkSpecializationInfo specialisation{};
    if (info->num_fragment_constants) {
        // Constant i has id i and takes four bytes at offset 4 * i, so constant 2 is bytes 8 to 11
        // of the caller's array. The shader's constant ids must therefore run from 0 without gaps.
        for (uint32_t i = 0; i < info->num_fragment_constants; i++) constants[i] = {i, 4 * i, 4};
        specialisation = {info->num_fragment_constants, constants, 4 * (size_t)info->num_fragment_constants,
                          info->fragment_constants};
        stages[1].pSpecializationInfo = &specialisation;
    }

    // One interleaved vertex buffer at binding 0. Each attribute is fetched as four floats, so 16
    // bytes from its offset must be readable.
    VkVertexInputBindingDescription binding{0, info->vertex_pitch, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attrs[GPU_MAX_VERTEX_ATTRIBUTES];
    for (uint32_t i = 0; i < info->num_vertex_attributes; i++)
        attrs[i] = {info->vertex_attributes[i].location, 0, VK_FORMAT_R32G32B32A32_SFLOAT,
                    info->vertex_attributes[i].offset};
    VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    // A pitch of 0 leaves the vertex input empty, for vertex shaders that work without a vertex
    // buffer. Validation has already refused attributes without a pitch.
    if (info->vertex_pitch) {
        vin.vertexBindingDescriptionCount = 1;
        vin.pVertexBindingDescriptions = &binding;
        vin.vertexAttributeDescriptionCount = info->num_vertex_attributes;
        vin.pVertexAttributeDescriptions = attrs;
    }
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are given: the rectangles themselves are dynamic state and must be set while
    // recording, before a draw.
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    // Without the device feature the request is dropped rather than refused, and depth outside the
    // range is clipped instead.
    rs.depthClampEnable = info->enable_depth_clamp && dev->depth_clamp;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    ds.depthTestEnable = info->enable_depth_test;
    // Vulkan writes depth only while the depth test is enabled, so a pipeline that should write
    // without comparing needs the test on with GPU_COMPAREOP_ALWAYS.
    ds.depthWriteEnable = info->enable_depth_write;
    ds.depthCompareOp = vk_compare_ops[info->compare_op];
    const GpuColorTargetBlendState &b = info->blend_state;
    VkPipelineColorBlendAttachmentState att{};
    att.blendEnable = b.enable_blend;
    att.srcColorBlendFactor = vk_blend_factors[b.src_color_blendfactor];
    att.dstColorBlendFactor = vk_blend_factors[b.dst_color_blendfactor];
    att.colorBlendOp = vk_blend_ops[b.color_blend_op];
    att.srcAlphaBlendFactor = vk_blend_factors[b.src_alpha_blendfactor];
    att.dstAlphaBlendFactor = vk_blend_factors[b.dst_alpha_blendfactor];
    att.alphaBlendOp = vk_blend_ops[b.alpha_blend_op];
    att.colorWriteMask = b.color_write_mask & 0xF;  // same bit order as Vulkan's R, G, B, A
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    // Also true for pipelines that do not read the target themselves but are drawn in a pass where
    // others do, since a pipeline must be compatible with the render pass it is used in.
    const bool read_pass = info->read_target || info->in_read_pass;
    // Makes a fragment's read of the colour target see the writes of earlier primitives at that
    // pixel. Validation has made sure that the device has target_reads.
    if (read_pass) cb.flags = VK_PIPELINE_COLOR_BLEND_STATE_CREATE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_BIT_EXT;
    cb.attachmentCount = 1;
    cb.pAttachments = &att;
    // Keeping these out of the pipeline lets one object serve draws with different viewports,
    // scissors and values for the CONSTANT_COLOR blend factors.
    VkDynamicState dyn_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                   VK_DYNAMIC_STATE_BLEND_CONSTANTS};
    VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dyn.dynamicStateCount = 3;
    dyn.pDynamicStates = dyn_states;
    VkFormat color_format = gpu_vk_format(info->color_format);
    // With dynamic rendering there is no render pass object, so the target formats are chained to
    // the create info instead.
    VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    ri.colorAttachmentCount = 1;
    ri.pColorAttachmentFormats = &color_format;
    ri.depthAttachmentFormat = gpu_vk_format(info->depth_format);

    uint32_t n = info->fragment_shader->num_samplers;
    VkGraphicsPipelineCreateInfo pi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &ri};
    // The layout depends on the number of fragment samplers alone; shaders with the same count
    // share it.
    pi.layout = dev->pipeline_layouts[n];
    if (read_pass) {
        // A classic render pass of the same formats: any of them is compatible.
        pi.pNext = nullptr;
        pi.renderPass = gpu_target_read_pass(dev, info->color_format, info->depth_format, GPU_LOADOP_LOAD,
                                             GPU_STOREOP_STORE, GPU_LOADOP_LOAD, GPU_STOREOP_STORE);
        // Only a pipeline that reads the target takes the layout with the input attachment. One
        // that merely runs in such a pass keeps the ordinary layout chosen above.
        if (info->read_target) pi.layout = dev->read_pipeline_layouts[n];
        // Leaves before the pipeline object is allocated, so there is nothing to clean up.
        if (!pi.renderPass) return nullptr;
    }
    pi.stageCount = 2;
    pi.pStages = stages;
    pi.pVertexInputState = &vin;
    pi.pInputAssemblyState = &ia;
    pi.pViewportState = &vp;
    pi.pRasterizationState = &rs;
    pi.pMultisampleState = &ms;
    // Vulkan accepts a null depth state only when there is no depth attachment, which is the case
    // without a depth format.
    pi.pDepthStencilState = info->depth_format != GPU_FORMAT_INVALID ? &ds : nullptr;
    pi.pColorBlendState = &cb;
    pi.pDynamicState = &dyn;
    GpuGraphicsPipeline *p = new GpuGraphicsPipeline{};
    p->num_samplers = n;
    p->read_target = info->read_target;
    p->read_pass = read_pass;
    p->color_format = info->color_format;
    p->depth_format = info->depth_format;
    return gpu_created(dev, p, vkCreateGraphicsPipelines(dev->device, VK_NULL_HANDLE, 1, &pi, nullptr, &p->pipeline),
                       "vkCreateGraphicsPipelines", GPU_OBJ_PIPELINE);
}

void gpu_graphics_pipeline_release(GpuDevice *dev, GpuGraphicsPipeline *pipeline)
{
    // The check avoids forming a member address from a null pipeline.
    gpu_release_object(dev, pipeline ? &pipeline->obj : nullptr);
}
