#version 330
// Physically based material shader, fragment stage: GGX specular with Smith visibility and
// Schlick Fresnel, Lambert diffuse, light-model and spherical-harmonic ambient, split-sum
// environment reflections, baked and per-node irradiance, sun shadows and aerial haze.

const float PI = 3.14159265358979;

struct p3d_LightSourceParameters {
  vec4 color;
  vec4 position;  // eye space; w = 0: direction toward a directional light
  vec3 spotDirection;
  float spotCosCutoff;
  float spotExponent;
  vec3 attenuation;
  sampler2DShadow shadowMap;
  mat4 shadowViewMatrix;
};
uniform p3d_LightSourceParameters p3d_LightSource[MAX_LIGHTS];
uniform int p3d_LightCount;
struct p3d_LightModelParameters {
  vec4 ambient;
};
uniform p3d_LightModelParameters p3d_LightModel;
struct p3d_MaterialParameters {
  vec4 baseColor;
  vec4 emission;
  float roughness;
  float metallic;
};
uniform p3d_MaterialParameters p3d_Material;
uniform vec4 p3d_ColorScale;
uniform mat4 p3d_ViewMatrix;

uniform sampler2D p3d_TextureBaseColor;
uniform sampler2D p3d_TextureMetalRoughness;  // occlusion R, roughness G, metallic B
uniform sampler2D p3d_TextureEmission;
uniform sampler2D p3d_TextureNormal;

uniform vec3 camera_world_position;
uniform vec3 u_sun_dir_world;
uniform vec3 u_sun_color;
uniform float global_shadow_bias;
uniform float u_shadow_normal_bias;
uniform float u_shadow_texel;
uniform mat4 u_probe_shadow_world_mat;
uniform vec3 u_atmo_haze_color;
uniform vec3 u_atmo_sun_haze_color;
uniform float u_atmo_sun_power;
uniform float u_atmo_density;
uniform float u_atmo_inv_scale_height;
uniform float u_atmo_base_height;
uniform vec3 sh_coeffs[9];
uniform sampler2D brdf_lut;
uniform samplerCube filtered_env_map;
uniform float max_reflection_lod;
uniform float u_env_sky;  // 1 without an environment map: the hemisphere sky is reflected
uniform float u_env_scale;
uniform float u_env_intensity;
uniform vec2 u_env_yaw;  // cosine and negated sine of the yaw
uniform float u_ambient_scale;
uniform float u_atmo_scale;
uniform vec3 u_emission_factor;
uniform vec3 u_irradiance_factor;
uniform vec3 u_node_irradiance;
uniform float u_debug_lighting;
#ifdef LOG_DEPTH
uniform float u_log_depth_coef;
in float v_log_w;
#endif

in vec3 v_view_pos;
in vec3 v_view_normal;
in vec3 v_world_pos;
in vec3 v_world_normal;
in vec4 v_color;
in vec2 v_uv;
#ifdef TERRAIN_SPLAT
in vec2 v_terrain_uv;
#endif
#ifdef USE_NORMAL_MAP
in vec3 v_view_tangent;
in float v_tangent_sign;
#endif
#ifdef VERTEX_IRRADIANCE
in vec3 v_blocklight;
#endif

out vec4 o_color;

float d_ggx(float n_dot_h, float a) {
  float a2 = a * a;
  float d = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;
  return a2 / max(PI * d * d, 1e-7);
}

// Smith-GGX visibility with the 1 / (4 n.l n.v) folded in.
float v_smith(float n_dot_v, float n_dot_l, float a) {
  float k = a * 0.5;
  float gv = n_dot_v * (1.0 - k) + k;
  float gl = n_dot_l * (1.0 - k) + k;
  return 0.25 / max(gv * gl, 1e-7);
}

// Whole powers by multiplying: a software rasteriser spends a logarithm and an exponential on
// every pow.
float pow5(float x) {
  float x2 = x * x;
  return x2 * x2 * x;
}

vec3 f_schlick(float cos_theta, vec3 f0) { return f0 + (1.0 - f0) * pow5(1.0 - clamp(cos_theta, 0.0, 1.0)); }

// Irradiance of the nine-coefficient spherical-harmonic ambient toward a world normal (z up).
// The coefficients already hold the cosine-lobe factors; slot order: constant, x, z, y, xz,
// yz, xy, 3z^2 - 1, x^2 - y^2.
vec3 sh_irradiance(vec3 n) {
  return 0.282095 * sh_coeffs[0] + 0.488603 * (sh_coeffs[1] * n.x + sh_coeffs[2] * n.z + sh_coeffs[3] * n.y) +
         1.092548 * (sh_coeffs[4] * n.x * n.z + sh_coeffs[5] * n.y * n.z + sh_coeffs[6] * n.x * n.y) +
         0.315392 * sh_coeffs[7] * (3.0 * n.z * n.z - 1.0) + 0.546274 * sh_coeffs[8] * (n.x * n.x - n.y * n.y);
}

#ifdef ENABLE_SHADOWS
// Sun visibility from the light in slot 0 (the sun outranks every other light). Lights
// without a map read a map that passes every comparison.
float sun_shadow(vec3 n, vec3 l) {
  vec4 sc = p3d_LightSource[0].shadowViewMatrix * vec4(v_view_pos, 1.0);
  sc.xyz /= sc.w;
  if (sc.x <= 0.0 || sc.x >= 1.0 || sc.y <= 0.0 || sc.y >= 1.0 || sc.z >= 1.0) return 1.0;
  float n_dot_l = clamp(dot(n, l), 0.02, 1.0);
  // The slope term acts on grazing receivers: it grows with the tangent of the sun angle.
  float tan_angle = sqrt(1.0 - n_dot_l * n_dot_l) / n_dot_l;
  float ref = sc.z - global_shadow_bias - u_shadow_normal_bias * min(tan_angle, 50.0);
#if SHADOW_FILTER_SIZE == 3
  // Nine bilinear taps a whole texel apart weigh the 4 x 4 texels around the point by
  // (1 - f, 1, 1, f) along each axis, f being the point's place between texel centres. Two
  // bilinear taps per axis, each set between a pair of texels, give those weights exactly:
  // the same average from four taps.
  vec2 t = sc.xy / u_shadow_texel - 0.5;
  vec2 cell = floor(t);
  vec2 f = t - cell;
  vec2 w_lo = 2.0 - f;  // texels cell - 1 and cell, weighed 1 - f and 1
  vec2 w_hi = 1.0 + f;  // texels cell + 1 and cell + 2, weighed 1 and f
  vec2 p_lo = (cell - 0.5 + 1.0 / w_lo) * u_shadow_texel;
  vec2 p_hi = (cell + 1.5 + f / w_hi) * u_shadow_texel;
  float sum = w_lo.x * w_lo.y * texture(p3d_LightSource[0].shadowMap, vec3(p_lo, ref)) +
              w_hi.x * w_lo.y * texture(p3d_LightSource[0].shadowMap, vec3(p_hi.x, p_lo.y, ref)) +
              w_lo.x * w_hi.y * texture(p3d_LightSource[0].shadowMap, vec3(p_lo.x, p_hi.y, ref)) +
              w_hi.x * w_hi.y * texture(p3d_LightSource[0].shadowMap, vec3(p_hi, ref));
  return sum / 9.0;
#else
  return texture(p3d_LightSource[0].shadowMap, vec3(sc.xy, ref));
#endif
}
#endif

#ifdef TERRAIN_SPLAT
// Terrain splat: up to four layers from 2-D texture arrays, blended by an RGBA splat map.
// The base UV is the mesh's world-aligned planar UV (u along world x, v along world y).
uniform sampler2DArray terrain_albedo;  // alpha holds the layer's height
uniform sampler2D terrain_splat;
uniform vec4 u_terrain_uv_scales;
uniform vec4 u_terrain_splat_transform;  // offset u, v, scale u, v
#ifdef TERRAIN_SPLAT_NORMALS
uniform sampler2DArray terrain_normal;
uniform vec2 u_terrain_normal_fade;
#endif
#ifdef TERRAIN_SPLAT_ORM
uniform sampler2DArray terrain_orm;
#endif
#ifdef TERRAIN_SPLAT_MACRO
uniform sampler2D terrain_macro;
uniform float u_terrain_macro_scale;
uniform float u_terrain_macro_strength;
#endif
#ifdef TERRAIN_HEX_TILING
uniform vec2 u_terrain_hex;      // cell size in detail-UV repeats, blend contrast
uniform vec4 u_terrain_hex_rot;  // per layer, a fraction of +-180 degrees
uniform vec2 u_terrain_hex_off;
const int TERRAIN_TAPS = 3;
#else
const int TERRAIN_TAPS = 1;
#endif
#ifdef TERRAIN_HEIGHT_BLEND
uniform float u_terrain_height_sharp;
#endif
#ifdef TERRAIN_WATER
uniform vec4 u_terrain_water;   // water_z, band, dark, roughness factor
uniform vec4 u_terrain_water2;  // saturation, edge amplitude, 1 / noise cell, phase
#endif

// The detail samples of one layer: up to three hex cells, each with its UV, its rotation
// (to turn sampled normals back) and its weight.
struct TerrainTaps {
  vec2 uv[3];
  mat2 rot[3];
  float w[3];
};

vec2 terrain_hash2(vec2 p) {
  p = vec2(dot(p, vec2(127.1, 311.7)), dot(p, vec2(269.5, 183.3)));
  return fract(sin(p) * 43758.5453);
}

TerrainTaps terrain_taps(int layer, vec2 base_uv) {
  TerrainTaps t;
  float scale = u_terrain_uv_scales[layer];
  for (int k = 0; k < 3; ++k) {
    t.uv[k] = base_uv * scale;
    t.rot[k] = mat2(1.0);
    t.w[k] = k == 0 ? 1.0 : 0.0;
  }
#ifdef TERRAIN_HEX_TILING
  // The offset comes before the scale so a chunk's world offset keeps cell hashes continuous.
  vec2 uv = (base_uv + u_terrain_hex_off) * scale;
  vec2 st = uv / max(u_terrain_hex.x, 1e-4) * 3.46410162;
  vec2 skewed = mat2(1.0, -0.57735027, 0.0, 1.15470054) * st;
  vec2 base_id = floor(skewed);
  vec3 f = vec3(fract(skewed), 0.0);
  f.z = 1.0 - f.x - f.y;
  float s = step(0.0, -f.z);
  float s2 = 2.0 * s - 1.0;
  vec3 bary = vec3(-f.z * s2, s - f.y * s2, s - f.x * s2);
  vec2 ids[3] = vec2[3](base_id + vec2(s, s), base_id + vec2(s, 1.0 - s), base_id + vec2(1.0 - s, s));
  vec3 w = pow(max(bary, 1e-5), vec3(max(u_terrain_hex.y, 0.0)));
  w /= max(w.x + w.y + w.z, 1e-6);
  for (int k = 0; k < 3; ++k) {
    vec2 h = terrain_hash2(ids[k] + float(layer) * 17.0);
    float angle = (h.x * 2.0 - 1.0) * PI * u_terrain_hex_rot[layer];
    float c = cos(angle), sn = sin(angle);
    t.rot[k] = mat2(c, sn, -sn, c);
    t.uv[k] = t.rot[k] * uv + terrain_hash2(ids[k] + 3.7) * 13.0;
    t.w[k] = w[k];
  }
#endif
  return t;
}

vec4 terrain_sample(sampler2DArray s, TerrainTaps t, int layer, vec2 base_uv) {
  float scale = u_terrain_uv_scales[layer];
  vec2 dx = dFdx(base_uv) * scale;
  vec2 dy = dFdy(base_uv) * scale;
  vec4 sum = vec4(0.0);
  for (int k = 0; k < TERRAIN_TAPS; ++k)
    sum += textureGrad(s, vec3(t.uv[k], float(layer)), t.rot[k] * dx, t.rot[k] * dy) * t.w[k];
  return sum;
}

// The four layers' weights at a fragment: the splat map renormalised (layer 0 alone where
// it is all zero), then sharpened by each layer's height under height blending. Hex tiling
// acts through the heights, which come from the hex-blended albedo alpha.
vec4 terrain_layer_weights(vec2 splat_uv, vec4 heights) {
  vec4 w = max(texture(terrain_splat, splat_uv), vec4(0.0));
  float total = w.r + w.g + w.b + w.a;
  w = total > 0.0 ? w / total : vec4(1.0, 0.0, 0.0, 0.0);
#ifdef TERRAIN_HEIGHT_BLEND
  w *= exp2(u_terrain_height_sharp * (heights - max(max(heights.x, heights.y), max(heights.z, heights.w))));
  w /= max(w.r + w.g + w.b + w.a, 1e-6);
#endif
  return w;
}

float terrain_value_noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = terrain_hash2(i).x;
  float b = terrain_hash2(i + vec2(1.0, 0.0)).x;
  float c = terrain_hash2(i + vec2(0.0, 1.0)).x;
  float d = terrain_hash2(i + vec2(1.0, 1.0)).x;
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

struct TerrainSurface {
  vec3 albedo;
  vec4 orm;
  vec3 normal_ts;  // blended tangent-space detail normal, already faded
  float wet;
};

TerrainSurface terrain_surface(vec2 base_uv) {
  TerrainSurface ts;
  TerrainTaps taps[4];
  vec4 albedo[4];
  vec4 heights;
  for (int i = 0; i < 4; ++i) {
    taps[i] = terrain_taps(i, base_uv);
    albedo[i] = terrain_sample(terrain_albedo, taps[i], i, base_uv);
    heights[i] = albedo[i].a;
  }
  vec4 w = terrain_layer_weights(base_uv * u_terrain_splat_transform.zw + u_terrain_splat_transform.xy, heights);
  ts.albedo = vec3(0.0);
  ts.orm = vec4(0.0);
  ts.normal_ts = vec3(0.0);
  for (int i = 0; i < 4; ++i) {
    if (w[i] <= 0.0) continue;
    ts.albedo += albedo[i].rgb * w[i];
#ifdef TERRAIN_SPLAT_ORM
    ts.orm += terrain_sample(terrain_orm, taps[i], i, base_uv) * w[i];
#endif
#ifdef TERRAIN_SPLAT_NORMALS
    // Each tap's normal turned back out of its rotated UV frame before blending.
    float scale = u_terrain_uv_scales[i];
    vec2 dx = dFdx(base_uv) * scale;
    vec2 dy = dFdy(base_uv) * scale;
    for (int k = 0; k < TERRAIN_TAPS; ++k) {
      vec3 m = textureGrad(terrain_normal, vec3(taps[i].uv[k], float(i)), taps[i].rot[k] * dx,
                           taps[i].rot[k] * dy).xyz * 2.0 - 1.0;
#ifdef CALC_NORMAL_Z
      m.z = sqrt(max(0.0, 1.0 - dot(m.xy, m.xy)));
#endif
      m.xy = transpose(taps[i].rot[k]) * m.xy;
      ts.normal_ts += m * (w[i] * taps[i].w[k]);
    }
#endif
  }
#ifndef TERRAIN_SPLAT_ORM
  ts.orm = vec4(1.0);
#endif
#ifdef TERRAIN_SPLAT_NORMALS
  float fade = 1.0 - smoothstep(u_terrain_normal_fade.x, max(u_terrain_normal_fade.y, u_terrain_normal_fade.x + 1e-4),
                                length(v_view_pos));
  ts.normal_ts = normalize(mix(vec3(0.0, 0.0, 1.0), normalize(ts.normal_ts + vec3(0.0, 0.0, 1e-5)), fade));
#endif
#ifdef TERRAIN_SPLAT_MACRO
  float macro = texture(terrain_macro, base_uv * u_terrain_macro_scale).r;
  ts.albedo *= mix(1.0, 2.0 * macro, u_terrain_macro_strength);
#endif
  ts.wet = 0.0;
#ifdef TERRAIN_WATER
  {
    // The band's edge moves by a value noise of world x and y that shifts the shared phase.
    float z = v_world_pos.z;
    if (u_terrain_water2.y > 0.0)
      z -= u_terrain_water2.y *
           sin(u_terrain_water2.w + 2.0 * PI * terrain_value_noise(v_world_pos.xy * u_terrain_water2.z));
    ts.wet = 1.0 - smoothstep(u_terrain_water.x, u_terrain_water.x + u_terrain_water.y, z);
    float lum = dot(ts.albedo, vec3(0.2126, 0.7152, 0.0722));
    vec3 wet = max(vec3(lum) + (ts.albedo - vec3(lum)) * u_terrain_water2.x, vec3(0.0)) * u_terrain_water.z;
    ts.albedo = mix(ts.albedo, wet, ts.wet);
  }
#endif
  return ts;
}

#ifdef TERRAIN_SPLAT_NORMALS
// The planar UV convention gives the tangent frame: u along world x, v along world y,
// orthogonalised on the surface (steep faces facing x take it from y instead).
vec3 terrain_normal_view(vec3 n, vec3 m) {
  vec3 tx = mat3(p3d_ViewMatrix) * vec3(1.0, 0.0, 0.0);
  vec3 t = tx - n * dot(n, tx);
  if (dot(t, t) < 1e-4) {
    vec3 ty = mat3(p3d_ViewMatrix) * vec3(0.0, 1.0, 0.0);
    vec3 b = normalize(ty - n * dot(n, ty));
    t = cross(b, n);
  }
  t = normalize(t);
  vec3 b = cross(n, t);
  return normalize(t * m.x + b * m.y + n * m.z);
}
#endif
#endif

void main() {
#ifdef LOG_DEPTH
  gl_FragDepth = log2(max(1e-6, v_log_w)) * u_log_depth_coef;
#endif
#ifdef TERRAIN_SPLAT
  TerrainSurface ts = terrain_surface(v_terrain_uv);
  vec4 tex = vec4(ts.albedo, 1.0);
#else
  vec4 tex = texture(p3d_TextureBaseColor, v_uv);
#endif
  vec3 albedo_tex = p3d_Material.baseColor.rgb * tex.rgb;
  vec3 albedo = albedo_tex * v_color.rgb * p3d_ColorScale.rgb;
  float alpha = p3d_Material.baseColor.a * tex.a * v_color.a * p3d_ColorScale.a;
#ifdef ALPHA_MASK
  if (alpha < ALPHA_MASK_CUTOFF) discard;
#endif

#ifdef TERRAIN_SPLAT
  vec4 orm = ts.orm;
#else
  vec4 orm = texture(p3d_TextureMetalRoughness, v_uv);
#endif
  float roughness = clamp(p3d_Material.roughness * orm.g, 0.04, 1.0);
#ifdef TERRAIN_WATER
  roughness = clamp(mix(roughness, clamp(roughness * u_terrain_water.w, 0.0, 1.0), ts.wet), 0.04, 1.0);
#endif
  float metallic = clamp(p3d_Material.metallic * orm.b, 0.0, 1.0);
  float occlusion = 1.0;
#if defined(USE_OCCLUSION_MAP) || defined(TERRAIN_SPLAT_ORM)
  occlusion = orm.r;
#endif

  vec3 n = normalize(v_view_normal);
#ifdef DOUBLE_SIDED_LIGHTING
  if (!gl_FrontFacing) n = -n;
#endif
#ifdef USE_NORMAL_MAP
  vec3 t = normalize(v_view_tangent - n * dot(n, v_view_tangent));
  vec3 b = cross(n, t) * v_tangent_sign;
  vec3 m = texture(p3d_TextureNormal, v_uv).xyz * 2.0 - 1.0;
#ifdef CALC_NORMAL_Z
  m.z = sqrt(max(0.0, 1.0 - dot(m.xy, m.xy)));
#endif
  n = normalize(mat3(t, b, n) * m);
#endif
#ifdef TERRAIN_SPLAT_NORMALS
  n = terrain_normal_view(n, ts.normal_ts);
#endif
  vec3 v = normalize(-v_view_pos);
  float n_dot_v = max(dot(n, v), 1e-4);
  float a = roughness * roughness;
  vec3 f0 = mix(vec3(0.04), albedo, metallic);
  vec3 diffuse_color = albedo * (1.0 - metallic);

  vec3 diffuse = vec3(0.0);
  vec3 specular = vec3(0.0);
  float sun_visibility = 1.0;
  int count = min(p3d_LightCount, MAX_LIGHTS);
#ifdef ENABLE_SHADOWS
  // Taken before the loop: inside it a software rasteriser would take the taps once for every
  // light, since it steps through each side of a branch.
  if (count > 0 && p3d_LightSource[0].position.w == 0.0)
    sun_visibility = sun_shadow(n, normalize(p3d_LightSource[0].position.xyz));
#endif
  // Tested after each light rather than before the first: a software rasteriser runs a loop's
  // body once more, masked off, for the test that ends it, and the lights are the dearest part
  // of this shader after its textures.
  if (count > 0) {
    int i = 0;
    do {
      vec4 lp = p3d_LightSource[i].position;
      vec3 l;
      float attenuation = 1.0;
      if (lp.w == 0.0) {
        l = normalize(lp.xyz);
      } else {
        vec3 to_light = lp.xyz - v_view_pos;
        float d = length(to_light);
        l = to_light / max(d, 1e-6);
        vec3 k = p3d_LightSource[i].attenuation;
        attenuation = 1.0 / max(k.x + k.y * d + k.z * d * d, 1e-6);
        if (p3d_LightSource[i].spotCosCutoff > -1.0) {
          float cos_axis = dot(-l, normalize(p3d_LightSource[i].spotDirection));
          if (cos_axis < p3d_LightSource[i].spotCosCutoff) attenuation = 0.0;
#ifdef SPOT_EXPONENT
          attenuation *= pow(max(cos_axis, 0.0), p3d_LightSource[i].spotExponent);
#endif
        }
      }
#ifdef ENABLE_SHADOWS
      if (i == 0 && lp.w == 0.0) attenuation *= sun_visibility;
#endif
      float n_dot_l = dot(n, l);
      if (n_dot_l > 0.0 && attenuation > 0.0) {
        vec3 h = normalize(l + v);
        vec3 radiance = p3d_LightSource[i].color.rgb * attenuation * n_dot_l;
        vec3 f = f_schlick(max(dot(h, v), 0.0), f0);
        diffuse += (1.0 - f) * diffuse_color / PI * radiance;
        specular += f * d_ggx(max(dot(n, h), 0.0), a) * v_smith(n_dot_v, n_dot_l, a) * radiance;
      }
      ++i;
    } while (i < count);
  }

  vec3 world_n = normalize(v_world_normal);
#ifndef SUN_FROM_LIGHTSOURCE
  // Without a sun light the sun arrives as two inputs; it casts no shadow.
  {
    vec3 l = normalize(mat3(p3d_ViewMatrix) * u_sun_dir_world);
    float n_dot_l = dot(n, l);
    if (n_dot_l > 0.0 && dot(u_sun_dir_world, u_sun_dir_world) > 0.0) {
      vec3 h = normalize(l + v);
      vec3 radiance = u_sun_color * n_dot_l;
      vec3 f = f_schlick(max(dot(h, v), 0.0), f0);
      diffuse += (1.0 - f) * diffuse_color / PI * radiance;
      specular += f * d_ggx(max(dot(n, h), 0.0), a) * v_smith(n_dot_v, n_dot_l, a) * radiance;
    }
  }
#endif

  // Indirect light (the flat term, the spherical-harmonic sky and the reflections) shares
  // one factor with ambient occlusion.
  float indirect = occlusion * u_ambient_scale;
  vec3 ambient = (p3d_LightModel.ambient.rgb * diffuse_color + diffuse_color * max(sh_irradiance(world_n), 0.0) / PI) *
                 indirect;

  // Split-sum environment reflection.
  vec3 view_dir_world = normalize(v_world_pos - camera_world_position);
  vec3 r_world = reflect(view_dir_world, world_n);
  vec3 r = vec3(u_env_yaw.x * r_world.x - u_env_yaw.y * r_world.y, u_env_yaw.y * r_world.x + u_env_yaw.x * r_world.y,
                r_world.z);
  vec2 env_brdf = texture(brdf_lut, vec2(n_dot_v, roughness)).rg;
  // The sky's radiance toward the reflection, from its irradiance: a blurred mirror, which is
  // what a rough metal shows of it anyway.
  vec3 prefiltered = u_env_sky > 0.5 ? max(sh_irradiance(r_world), 0.0) / PI
                                     : textureLod(filtered_env_map, r, roughness * max_reflection_lod).rgb;
  vec3 env_specular = prefiltered * (f0 * env_brdf.x + env_brdf.y) * u_env_scale * u_env_intensity * indirect;

  // Irradiance pushed onto a node, and light baked into the vertices: diffuse only. The
  // colour scale dims a node's pushed light as it dims its albedo (the pushers count on it);
  // baked vertex light takes no part in it.
  vec3 irradiance_response = albedo_tex * (1.0 - f0) * (1.0 - metallic) / PI;
  vec3 irradiance = u_node_irradiance * irradiance_response * p3d_ColorScale.rgb;
#ifdef VERTEX_IRRADIANCE
  irradiance += v_blocklight * u_irradiance_factor * irradiance_response * occlusion;
#endif

  vec3 emission = p3d_Material.emission.rgb;
#ifdef USE_EMISSION_MAP
  emission *= texture(p3d_TextureEmission, v_uv).rgb;
#endif
  emission *= u_emission_factor;

#ifdef GLASS
  // Premultiplied: alpha thins the diffuse and ambient light; reflections and emission stay.
  vec3 color = (diffuse + ambient + irradiance) * alpha + specular + env_specular + emission;
#else
  vec3 color = diffuse + ambient + irradiance + specular + env_specular + emission;
#endif

#ifdef ENABLE_ATMOSPHERE
  {
    // Optical depth of a medium of density exp(-(z - base) / H) along the straight view ray.
    vec3 ray = v_world_pos - camera_world_position;
    float dist = length(ray);
    float a_h = (camera_world_position.z - u_atmo_base_height) * u_atmo_inv_scale_height;
    float u_h = (v_world_pos.z - camera_world_position.z) * u_atmo_inv_scale_height;
    float falloff = abs(u_h) > 1e-4 ? (1.0 - exp(-clamp(u_h, -30.0, 30.0))) / u_h : 1.0;
    float tau = u_atmo_density * dist * exp(-clamp(a_h, -30.0, 30.0)) * falloff * u_atmo_scale;
    float transmittance = exp(-clamp(tau, 0.0, 60.0));
    float sun_len = length(u_sun_dir_world);
    vec3 sun_world = sun_len > 0.0 ? u_sun_dir_world / sun_len : vec3(0.0);
    float mu = dist > 1e-6 ? clamp(dot(ray / dist, sun_world), 0.0, 1.0) : 0.0;
    // pow(0, y) is undefined in GLSL; 0^0 counts as 1.
    float lobe = mu > 0.0 ? pow(mu, u_atmo_sun_power) : (u_atmo_sun_power > 0.0 ? 0.0 : 1.0);
    vec3 inscatter = mix(u_atmo_haze_color, u_atmo_sun_haze_color, lobe);
#ifdef GLASS
    // Premultiplied glass hazes only as much as it covers.
    inscatter *= alpha;
#endif
    color = color * transmittance + inscatter * (1.0 - transmittance);
  }
#endif

  if (u_debug_lighting == 11.0) {
    color = vec3(1.0 - sun_visibility);
  } else if (u_debug_lighting == 12.0 || u_debug_lighting == 13.0) {
    vec4 p = u_probe_shadow_world_mat * vec4(v_world_pos, 1.0);
    p.xyz /= p.w;
    color = u_debug_lighting == 12.0 ? vec3(p.xy, 0.0) : vec3(p.z);
  }
  o_color = vec4(color, alpha);
}
