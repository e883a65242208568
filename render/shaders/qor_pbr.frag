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

vec3 f_schlick(float cos_theta, vec3 f0) { return f0 + (1.0 - f0) * pow(1.0 - clamp(cos_theta, 0.0, 1.0), 5.0); }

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
  float sum = 0.0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x)
      sum += texture(p3d_LightSource[0].shadowMap, vec3(sc.xy + vec2(x, y) * u_shadow_texel, ref));
  return sum / 9.0;
#else
  return texture(p3d_LightSource[0].shadowMap, vec3(sc.xy, ref));
#endif
}
#endif

void main() {
#ifdef LOG_DEPTH
  gl_FragDepth = log2(max(1e-6, v_log_w)) * u_log_depth_coef;
#endif
  vec4 tex = texture(p3d_TextureBaseColor, v_uv);
  vec3 albedo_tex = p3d_Material.baseColor.rgb * tex.rgb;
  vec3 albedo = albedo_tex * v_color.rgb * p3d_ColorScale.rgb;
  float alpha = p3d_Material.baseColor.a * tex.a * v_color.a * p3d_ColorScale.a;
#ifdef ALPHA_MASK
  if (alpha < ALPHA_MASK_CUTOFF) discard;
#endif

  vec4 orm = texture(p3d_TextureMetalRoughness, v_uv);
  float roughness = clamp(p3d_Material.roughness * orm.g, 0.04, 1.0);
  float metallic = clamp(p3d_Material.metallic * orm.b, 0.0, 1.0);
  float occlusion = 1.0;
#ifdef USE_OCCLUSION_MAP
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
  vec3 v = normalize(-v_view_pos);
  float n_dot_v = max(dot(n, v), 1e-4);
  float a = roughness * roughness;
  vec3 f0 = mix(vec3(0.04), albedo, metallic);
  vec3 diffuse_color = albedo * (1.0 - metallic);

  vec3 diffuse = vec3(0.0);
  vec3 specular = vec3(0.0);
  float sun_visibility = 1.0;
  int count = min(p3d_LightCount, MAX_LIGHTS);
  for (int i = 0; i < count; ++i) {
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
    if (i == 0 && lp.w == 0.0) {
      sun_visibility = sun_shadow(n, l);
      attenuation *= sun_visibility;
    }
#endif
    float n_dot_l = dot(n, l);
    if (n_dot_l <= 0.0 || attenuation <= 0.0) continue;
    vec3 h = normalize(l + v);
    vec3 radiance = p3d_LightSource[i].color.rgb * attenuation * n_dot_l;
    vec3 f = f_schlick(max(dot(h, v), 0.0), f0);
    diffuse += (1.0 - f) * diffuse_color / PI * radiance;
    specular += f * d_ggx(max(dot(n, h), 0.0), a) * v_smith(n_dot_v, n_dot_l, a) * radiance;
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
  vec3 r = reflect(view_dir_world, world_n);
  r = vec3(u_env_yaw.x * r.x - u_env_yaw.y * r.y, u_env_yaw.y * r.x + u_env_yaw.x * r.y, r.z);
  vec2 env_brdf = texture(brdf_lut, vec2(n_dot_v, roughness)).rg;
  vec3 prefiltered = textureLod(filtered_env_map, r, roughness * max_reflection_lod).rgb;
  vec3 env_specular = prefiltered * (f0 * env_brdf.x + env_brdf.y) * u_env_scale * u_env_intensity * indirect;

  // Irradiance pushed onto a node, and light baked into the vertices: diffuse only.
  vec3 irradiance_response = albedo_tex * (1.0 - f0) * (1.0 - metallic) / PI;
  vec3 irradiance = u_node_irradiance * irradiance_response;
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
