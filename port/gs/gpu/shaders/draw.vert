#version 450
// GS vertices in frame-buffer pixels: 0..1024 covers the whole target, y downwards.
layout(location = 0) in vec4 in_position;
layout(location = 1) in vec4 in_color;  // 0-255
layout(location = 2) in vec4 in_stqw;

layout(push_constant) uniform VertexUniform {
    vec4 target;  // width, height, 1 / width, 1 / height
    vec4 shift;   // GS pixels added to x and y, so that a target pixel's centre samples a GS pixel's corner;
                  // z nonzero: depth held at 1 here, where the pipeline cannot hold it per pixel
    ivec4 blend;  // handed to the fragment shader (see draw.frag)
    ivec4 mask;   // FBMSK bits taken from the destination, handed on
} u;

layout(location = 0) out vec4 v_color;
layout(location = 1) out vec3 v_stq;
layout(location = 2) flat out ivec4 v_blend;
layout(location = 3) flat out int v_mask;

void main()
{
    vec2 p = in_position.xy + u.shift.xy;
    float z = u.shift.z != 0.0 ? min(in_position.z, 1.0) : in_position.z;
    gl_Position = vec4(2.0 * p.x * u.target.z - 1.0, -(2.0 * p.y * u.target.w - 1.0), z, 1.0);
    v_color = in_color / 255.0;
    v_stq = in_stqw.xyz;
    v_blend = u.blend;
    v_mask = u.mask.x;
}
