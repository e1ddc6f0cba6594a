#version 450
// GS texture function, alpha test and blend; alpha is stored as its GS byte.
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec3 v_stq;
// Blend: mode (0 none, 1 fixed-function, 2 from the destination copy),
// ALPHA's A | B << 2 | C << 4 | D << 6, fixed-function operation (0 add,
// 1 subtract, 2 reverse subtract), FIX | FBA << 8.
layout(location = 2) flat in ivec4 v_blend;
// FBMSK bits that keep the destination's (mode 2 only).
layout(location = 3) flat in int v_mask;

// The state the pipeline is made for (its key), so that the shader holds
// only the paths the draw takes; -1 (unspecialised) reads the uniforms.
layout(constant_id = 0) const int TEX = -1;    // TME | linear filtering << 1 | WMS << 2 | WMT << 4 | target << 6 | as 24-bit << 7
layout(constant_id = 1) const int TFX = -1;
layout(constant_id = 2) const int TCC = -1;
layout(constant_id = 3) const int FST = -1;
layout(constant_id = 4) const int TEST = -1;   // 0 no test, 1 drop failing, 2 drop passing
layout(constant_id = 5) const int ATST = -1;
layout(constant_id = 6) const int BLEND = -1;  // v_blend.x
layout(constant_id = 7) const int SEL = -1;    // v_blend.y: ALPHA's A | B << 2 | C << 4 | D << 6
layout(constant_id = 8) const int OP = -1;     // v_blend.z
layout(constant_id = 9) const int MASKED = -1; // FBMSK bits merged from the destination (v_mask != 0)

layout(set = 0, binding = 0) uniform sampler2D tex;
#ifdef TARGET_READ
// The target drawn into, where this pixel is, with the writes of the
// primitives before this one (rasterization order).
layout(input_attachment_index = 0, set = 0, binding = 1) uniform subpassInput dest;
#else
layout(set = 0, binding = 1) uniform sampler2D dest;  // the copy of the target drawn into
#endif

layout(push_constant) uniform FragmentUniform {
    layout(offset = 64) ivec4 tex_mode;  // TME | linear filtering << 1 | WMS << 2 | WMT << 4 | colour target << 6 | as 24-bit << 7 | AEM << 8 | TA0 << 16, TFX, TCC, FST
    ivec4 alpha_test;                    // 0 no test, 1 drop failing, 2 drop passing; ATST, AREF, AFAIL
    vec4 tex_size;                       // width, height, 1 / sampled width, 1 / sampled height
    vec4 region;                         // MINU, MINV, MAXU, MAXV, for WMS and WMT 2 and 3
} f;

layout(location = 0, index = 0) out vec4 out_color;
#ifndef TARGET_READ
// Fixed-function blending: the destination's factor (in alpha).
layout(location = 0, index = 1) out vec4 out_factor;
#endif

bool alpha_passes(float alpha)
{
    float a = floor(alpha + 0.5);
    float aref = float(f.alpha_test.z);
    switch (ATST >= 0 ? ATST : f.alpha_test.y) {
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

// A, B or D of the GS equation: 0 source, 1 destination, else zero.
vec3 pick(int sel, vec3 cs, vec3 cd)
{
    return sel == 0 ? cs : sel == 1 ? cd : vec3(0.0);
}

void main()
{
    // The colour as the GS holds it: whole numbers, the product of a
    // modulation taken down.
    vec4 c = floor(v_color * 255.0 + 0.5);
    vec3 rgb = c.rgb;
    float alpha = c.a;
    const int tex_bits = TEX >= 0 ? TEX : f.tex_mode.x;
    if ((tex_bits & 1) != 0) {
        bool nearest = (tex_bits & 2) == 0;
        precise vec2 p = v_stq.xy;
        if ((FST >= 0 ? FST : f.tex_mode.w) == 0) {
            // S / Q as the software rasteriser takes it: the reciprocal, two
            // products (the second exact), then a thirty-second of a texel
            // so that a quotient a hair under a texel's edge does not pick
            // the texel before it on one renderer and not the other.
            precise float iq = 1.0 / v_stq.z;
            p = v_stq.xy * iq;
            p = p * f.tex_size.xy;
            if (nearest) p = p + 0.03125;
        } else if (nearest) {
            // UV: the GS truncates exact sixteenths; interpolated here, a
            // value on a texel's edge may fall a hair under it, the more so
            // at scales that are not powers of two. 1/4096 of a texel up.
            p = p + 0.000244140625;
        }
        int wms = tex_bits >> 2 & 3, wmt = tex_bits >> 4 & 3;
        if (wms == 2) p.x = clamp(p.x, f.region.x, f.region.z + 0.999);
        if (wmt == 2) p.y = clamp(p.y, f.region.y, f.region.w + 0.999);
        // Without filtering the GS takes the texel of the coordinates
        // truncated: a hair below 0 is still texel 0.
        // A colour target keeps scale x scale pixels per GS pixel; the GS
        // pixel's own sample is the first of them.
        float centre = (tex_bits & 64) != 0 ? 512.0 / float(textureSize(tex, 0).x) : 0.5;
        if (nearest) p = trunc(p) + centre;
        // Region repeat: the texel's number ANDed with MIN and ORed with MAX.
        if (wms == 3) p.x = float((int(floor(p.x)) & int(f.region.x)) | int(f.region.z)) + fract(p.x);
        if (wmt == 3) p.y = float((int(floor(p.y)) & int(f.region.y)) | int(f.region.w)) + fract(p.y);
        vec4 t = floor(texture(tex, p * f.tex_size.zw) * 255.0 + 0.5);
        // Read as 24-bit: TA0, or 0 for black under AEM.
        if ((tex_bits & 128) != 0)
            t.a = (f.tex_mode.x & 256) != 0 && t.rgb == vec3(0.0) ? 0.0 : float(f.tex_mode.x >> 16 & 255);
        int tfx = TFX >= 0 ? TFX : f.tex_mode.y;
        if (tfx == 0)
            rgb = floor(t.rgb * c.rgb / 128.0);
        else if (tfx == 1)
            rgb = t.rgb;
        else
            rgb = floor(t.rgb * c.rgb / 128.0) + c.a;
        if ((TCC >= 0 ? TCC : f.tex_mode.z) == 0)
            alpha = c.a;
        else if (tfx == 0)
            alpha = floor(t.a * c.a / 128.0);
        else if (tfx == 2)
            alpha = t.a + c.a;
        else
            alpha = t.a;
        rgb = min(rgb, vec3(255.0));
        alpha = min(alpha, 255.0);
    }
    // The pixels this pass leaves to another (or to no one, AFAIL keep).
    int test = TEST >= 0 ? TEST : f.alpha_test.x;
    if (test != 0 && alpha_passes(alpha) == (test == 2)) discard;

    int mode = BLEND >= 0 ? BLEND : v_blend.x, sel = SEL >= 0 ? SEL : v_blend.y;
    int sa = sel & 3, sb = sel >> 2 & 3, sc = sel >> 4 & 3, sd = sel >> 6 & 3;
    float fix = float(v_blend.w & 255);
    float stored = (v_blend.w & 256) != 0 ? float(int(alpha) | 128) : alpha;
#ifndef TARGET_READ
    out_factor = vec4(0.0);
    if (mode == 1) {
        // (A - B) x C + D as ka x Cs + kd x Cd; the CPU chose an operation
        // under which neither term leaves 0..1 before the sum.
        float k = (sc == 0 ? alpha : fix) / 128.0;
        float ka = (sa == 0 ? k : 0.0) - (sb == 0 ? k : 0.0) + (sd == 0 ? 1.0 : 0.0);
        float kd = (sa == 1 ? k : 0.0) - (sb == 1 ? k : 0.0) + (sd == 1 ? 1.0 : 0.0);
        int op = OP >= 0 ? OP : v_blend.z;
        rgb *= op == 2 ? max(-ka, 0.0) : max(ka, 0.0);
        out_factor = vec4(clamp(op == 1 ? -kd : kd, 0.0, 1.0));
    } else
#endif
    if (mode == 2) {
        // The GS's own arithmetic on the destination as it was before this
        // draw, or before this primitive.
#ifdef TARGET_READ
        vec4 d = floor(subpassLoad(dest) * 255.0 + 0.5);
#else
        vec4 d = floor(texelFetch(dest, ivec2(gl_FragCoord.xy), 0) * 255.0 + 0.5);
#endif
        float k = sc == 0 ? alpha : sc == 1 ? d.a : fix;
        vec3 diff = pick(sa, rgb, d.rgb) - pick(sb, rgb, d.rgb);
        rgb = clamp(floor(diff * k / 128.0) + pick(sd, rgb, d.rgb), 0.0, 255.0);
        if (MASKED >= 0 ? MASKED != 0 : v_mask != 0) {
            uvec4 m = (uvec4(uint(v_mask)) >> uvec4(0, 8, 16, 24)) & 255u;
            uvec4 merged = (uvec4(vec4(rgb, stored)) & ~m) | (uvec4(d) & m);
            rgb = vec3(merged.rgb);
            stored = float(merged.a);
        }
    }
    out_color = vec4(rgb / 255.0, stored / 255.0);
}
