#version 450
// One sample, or a box filter of taps x taps samples over the pixel's footprint.
layout(location = 0) in vec2 v_uv;

layout(set = 0, binding = 0) uniform sampler2D tex;

layout(push_constant) uniform FragmentUniform {
    layout(offset = 64) vec4 filter_;  // step x, step y, taps, keep alpha
} f;

layout(location = 0) out vec4 out_color;

void main()
{
    int n = int(f.filter_.z);
    if (n <= 1) {
        vec4 c = texture(tex, v_uv);
        out_color = vec4(c.rgb, f.filter_.w > 0.5 ? c.a : 1.0);
        return;
    }
    vec3 sum = vec3(0.0);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            vec2 o = (vec2(float(i), float(j)) + 0.5) / float(n) - 0.5;
            sum += texture(tex, v_uv + o * f.filter_.xy).rgb;
        }
    out_color = vec4(sum / float(n * n), 1.0);
}
