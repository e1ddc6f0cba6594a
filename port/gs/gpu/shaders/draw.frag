#version 450
// GS texture function, alpha test, and output with GS alpha 128 as 1.0.
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec3 v_stq;

layout(set = 0, binding = 0) uniform sampler2D tex;

layout(push_constant) uniform FragmentUniform {
    layout(offset = 64) ivec4 tex_mode;  // TME, TFX, TCC, FST
    ivec4 alpha_test;                    // on, ATST, AREF, AFAIL
    vec4 tex_size;                       // width, height, 1 / sampled width, 1 / sampled height
    vec4 region;                         // MINU, MINV, MAXU, MAXV; MINU < 0: no clamp
} f;

layout(location = 0) out vec4 out_color;

bool alpha_passes(float alpha)
{
    float a = floor(alpha + 0.5);
    float aref = float(f.alpha_test.z);
    switch (f.alpha_test.y) {
    case 0: return false;
    case 1: return true;
    case 2: return a < aref;
    case 3: return a <= aref;
    case 4: return a == aref;
    case 5: return a >= aref;
    case 6: return a > aref;
    default: return a != aref;
    }
}

void main()
{
    vec4 c = v_color * 255.0;
    vec3 rgb = c.rgb;
    float alpha = c.a;
    if (f.tex_mode.x != 0) {
        vec2 p = f.tex_mode.w != 0 ? v_stq.xy : (v_stq.xy / v_stq.z) * f.tex_size.xy;
        if (f.region.x >= 0.0) p = clamp(p, f.region.xy, f.region.zw + 0.999);
        vec4 t = texture(tex, p * f.tex_size.zw) * 255.0;
        int tfx = f.tex_mode.y;
        if (tfx == 0)
            rgb = t.rgb * c.rgb / 128.0;
        else if (tfx == 1)
            rgb = t.rgb;
        else
            rgb = t.rgb * c.rgb / 128.0 + c.a;
        if (f.tex_mode.z == 0)
            alpha = c.a;
        else if (tfx == 0)
            alpha = t.a * c.a / 128.0;
        else if (tfx == 2)
            alpha = t.a + c.a;
        else
            alpha = t.a;
        rgb = min(rgb, vec3(255.0));
        alpha = min(alpha, 255.0);
    }
    if (f.alpha_test.x != 0 && !alpha_passes(alpha) && (f.alpha_test.w == 0 || f.alpha_test.w == 2)) discard;
    out_color = vec4(rgb / 255.0, alpha / 128.0);
}
