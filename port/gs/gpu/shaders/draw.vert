#version 450
// GS vertices in frame-buffer pixels: 0..1024 covers the whole target, y downwards.
layout(location = 0) in vec4 in_position;
layout(location = 1) in vec4 in_color;  // 0-255
layout(location = 2) in vec4 in_stqw;

layout(push_constant) uniform VertexUniform {
    vec4 target;  // width, height, 1 / width, 1 / height
} u;

layout(location = 0) out vec4 v_color;
layout(location = 1) out vec3 v_stq;

void main()
{
    gl_Position = vec4(2.0 * in_position.x * u.target.z - 1.0, -(2.0 * in_position.y * u.target.w - 1.0),
                       in_position.z, 1.0);
    v_color = in_color / 255.0;
    v_stq = in_stqw.xyz;
}
