#version 450
// One triangle over the viewport from the vertex index alone.
layout(push_constant) uniform VertexUniform {
    vec4 rect;  // left, top, right, bottom in normalised texture coordinates
} u;

layout(location = 0) out vec2 v_uv;

void main()
{
    float x = float((gl_VertexIndex << 1) & 2);
    float y = float(gl_VertexIndex & 2);
    gl_Position = vec4(2.0 * x - 1.0, 2.0 * y - 1.0, 0.0, 1.0);
    v_uv = vec2(mix(u.rect.x, u.rect.z, x), mix(u.rect.w, u.rect.y, y));
}
