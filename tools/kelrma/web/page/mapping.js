// What a material's parameters mean for the preview: the properties of a
// physically based material (three.js's MeshPhysicalMaterial) from the
// values of the kinds the editor knows, one table per family of kinds
// (docs/editor.md lists them). Values are linear; a kind the tables do not
// know is shown from its swatch's base colour, roughness and metalness.

// Sources: a parameter name, or a combination of them.
const times = (colour, weight) => v => scale(v(colour), v(weight));
const oneMinus = name => v => (typeof v(name) === 'number' ? 1 - v(name) : undefined);
const mean = name => v => {
  const c = v(name);
  return Array.isArray(c) ? (c[0] + c[1] + c[2]) / 3 : c;
};
const fixed = value => () => value;
const when = (test, then) => v => (test(v) ? then(v) : undefined);

function scale(colour, weight) {
  if (!Array.isArray(colour)) return undefined;
  const w = typeof weight === 'number' ? weight : 1;
  return colour.slice(0, 3).map(c => c * w);
}

// Each family: the kinds it covers, [property, source] rows, and which
// parameter's texture goes to which map.
export const families = [
  {
    name: 'standard_surface', match: /^Mtlx_standard_surface_/,
    rows: [
      ['color', times('base_color', 'base')], ['metalness', 'metalness'],
      ['roughness', 'specular_roughness'], ['ior', 'specular_IOR'],
      ['specularIntensity', 'specular'], ['specularColor', 'specular_color'],
      ['anisotropy', 'specular_anisotropy'],
      ['clearcoat', 'coat'], ['clearcoatRoughness', 'coat_roughness'],
      ['sheen', 'sheen'], ['sheenColor', 'sheen_color'], ['sheenRoughness', 'sheen_roughness'],
      ['transmission', 'transmission'], ['attenuationColor', 'transmission_color'],
      ['emissive', times('emission_color', 'emission')],
      ['iridescence', when(v => v('thin_film_thickness') > 0, fixed(1))],
      ['iridescenceThickness', 'thin_film_thickness'], ['iridescenceIOR', 'thin_film_IOR'],
      ['opacity', mean('opacity')],
    ],
    maps: { base_color: 'map', specular_roughness: 'roughnessMap', metalness: 'metalnessMap',
            normal: 'normalMap', emission_color: 'emissiveMap', opacity: 'alphaMap' },
  },
  {
    name: 'open_pbr_surface', match: /^Mtlx_open_pbr_surface_/,
    rows: [
      ['color', times('base_color', 'base_weight')], ['metalness', 'base_metalness'],
      ['roughness', 'specular_roughness'], ['ior', 'specular_ior'],
      ['specularIntensity', 'specular_weight'], ['specularColor', 'specular_color'],
      ['anisotropy', 'specular_roughness_anisotropy'],
      ['clearcoat', 'coat_weight'], ['clearcoatRoughness', 'coat_roughness'],
      ['sheen', 'fuzz_weight'], ['sheenColor', 'fuzz_color'], ['sheenRoughness', 'fuzz_roughness'],
      ['transmission', 'transmission_weight'], ['attenuationColor', 'transmission_color'],
      // Luminance in nits: 1000 shows as a full-strength emission.
      ['emissive', v => scale(v('emission_color'), (v('emission_luminance') ?? 0) / 1000)],
      ['iridescence', 'thin_film_weight'],
      // Micrometres; the preview's thin film is in nanometres.
      ['iridescenceThickness', v => (v('thin_film_thickness') ?? 0) * 1000], ['iridescenceIOR', 'thin_film_ior'],
      ['opacity', mean('geometry_opacity')],
    ],
    maps: { base_color: 'map', specular_roughness: 'roughnessMap', base_metalness: 'metalnessMap',
            geometry_normal: 'normalMap', emission_color: 'emissiveMap', geometry_opacity: 'alphaMap' },
  },
  {
    name: 'gltf_pbr', match: /^Mtlx_gltf_pbr_/,
    rows: [
      ['color', 'base_color'], ['metalness', 'metallic'], ['roughness', 'roughness'], ['ior', 'ior'],
      ['specularIntensity', 'specular'], ['specularColor', 'specular_color'],
      ['clearcoat', 'clearcoat'], ['clearcoatRoughness', 'clearcoat_roughness'],
      ['sheen', when(v => Math.max(...(v('sheen_color') || [0])) > 0, fixed(1))],
      ['sheenColor', 'sheen_color'], ['sheenRoughness', 'sheen_roughness'],
      ['transmission', 'transmission'], ['thickness', 'thickness'],
      ['attenuationColor', 'attenuation_color'], ['attenuationDistance', 'attenuation_distance'],
      ['emissive', times('emissive', 'emissive_strength')],
      ['iridescence', 'iridescence'], ['iridescenceIOR', 'iridescence_ior'],
      ['iridescenceThickness', 'iridescence_thickness'],
      // alpha_mode 0 is opaque, 1 a mask at alpha_cutoff, 2 blended.
      ['opacity', when(v => v('alpha_mode') === 2, mean('alpha'))],
      ['alphaTest', when(v => v('alpha_mode') === 1, v => v('alpha_cutoff'))],
    ],
    maps: { base_color: 'map', roughness: 'roughnessMap', metallic: 'metalnessMap', normal: 'normalMap',
            emissive: 'emissiveMap' },
  },
  {
    name: 'UsdPreviewSurface', match: /^Mtlx_UsdPreviewSurface_/,
    rows: [
      ['color', 'diffuseColor'], ['emissive', 'emissiveColor'],
      ['metalness', v => (v('useSpecularWorkflow') ? 0 : v('metallic'))],
      ['specularColor', when(v => v('useSpecularWorkflow'), v => v('specularColor'))],
      ['roughness', 'roughness'], ['clearcoat', 'clearcoat'], ['clearcoatRoughness', 'clearcoatRoughness'],
      ['opacity', 'opacity'], ['ior', 'ior'],
    ],
    maps: { diffuseColor: 'map', roughness: 'roughnessMap', metallic: 'metalnessMap', normal: 'normalMap',
            emissiveColor: 'emissiveMap', opacity: 'alphaMap' },
  },
  {
    name: 'KelSamplePlastic', match: /^KelSamplePlastic$/,
    rows: [
      ['color', 'diffuse'], ['metalness', fixed(0)], ['ior', 'ior'],
      ['roughness', v => v('roughness') ?? oneMinus('gloss')(v)],
      // Version 1's specular is a level (0.25 by default), version 2's a colour.
      ['specularIntensity', v => (typeof v('specular') === 'number' ? Math.min(1, v('specular') * 4) : undefined)],
      ['specularColor', v => (Array.isArray(v('specular')) ? v('specular') : undefined)],
      ['clearcoat', 'clearcoat'],
    ],
    maps: { diffuse: 'map', grain: 'map' },
  },
  {
    name: 'KelSampleMetal', match: /^KelSampleMetal$/,
    rows: [['color', 'tint'], ['metalness', fixed(1)], ['roughness', oneMinus('reflectivity')]],
    maps: { tint: 'map' },
  },
];

export function familyOf(kind) {
  return families.find(f => f.match.test(kind || '')) || null;
}

// The preview's properties of `swatch` ({kind, values, textures, base,
// roughness, metalness}) with `overrides` (values being dragged) applied:
// {properties: {name: number | [r, g, b]}, maps: {slot: texture}}.
export function physicalOf(swatch, overrides = {}) {
  const values = { ...(swatch.values || {}), ...overrides };
  const v = name => values[name];
  const family = familyOf(swatch.kind);
  const properties = {};
  const maps = {};
  if (!family) {
    if (swatch.base) properties.color = swatch.base;
    if (typeof swatch.roughness === 'number') properties.roughness = swatch.roughness;
    if (typeof swatch.metalness === 'number') properties.metalness = swatch.metalness;
    return { properties, maps };
  }
  for (const [property, source] of family.rows) {
    const value = typeof source === 'function' ? source(v) : v(source);
    if (value === undefined || value === null) continue;
    properties[property] = Array.isArray(value) ? value.slice(0, 3) : Number(value);
  }
  for (const [parameter, texture] of Object.entries(swatch.textures || {})) {
    const slot = family.maps[parameter];
    if (slot && !maps[slot]) maps[slot] = texture;
  }
  // A texture replaces its parameter's colour: the map is not tinted by it.
  if (maps.map) properties.color = [1, 1, 1];
  return { properties, maps };
}
