// The 3D preview: a sphere with a physically based material (three.js's
// MeshPhysicalMaterial) lit by an environment made in the page (three.js's
// room, no downloaded image), in front of a checkered backdrop that shows
// what a transmissive material lets through. The author turns it by
// dragging. One renderer draws the preview and the materials' thumbnails
// (a browser allows few WebGL contexts). Drawn on demand, not in a loop.
import * as THREE from './vendor/three.module.js';
import { RoomEnvironment } from './vendor/RoomEnvironment.js';
import { OrbitControls } from './vendor/OrbitControls.js';
import { physicalOf } from './mapping.js';

const colourProperties = new Set(['color', 'emissive', 'specularColor', 'sheenColor', 'attenuationColor']);
const mapSlots = ['map', 'roughnessMap', 'metalnessMap', 'normalMap', 'emissiveMap', 'alphaMap'];

function checker() {
  const size = 8, data = new Uint8Array(size * size * 4);
  for (let i = 0; i < size * size; ++i) {
    const light = ((i % size) + Math.floor(i / size)) % 2 === 0;
    data.set(light ? [235, 235, 235, 255] : [40, 90, 160, 255], i * 4);
  }
  const texture = new THREE.DataTexture(data, size, size);
  texture.colorSpace = THREE.SRGBColorSpace;
  texture.magFilter = THREE.NearestFilter;
  texture.needsUpdate = true;
  return texture;
}

export class Preview {
  // Throws when the browser gives no WebGL context.
  constructor(canvas, textureUrl) {
    this.canvas = canvas;
    this.textureUrl = textureUrl;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(1);
    this.renderer.toneMapping = THREE.NeutralToneMapping;
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0.9, 0.91, 0.93);
    const pmrem = new THREE.PMREMGenerator(this.renderer);
    this.scene.environment = pmrem.fromScene(new RoomEnvironment(), 0.04).texture;
    pmrem.dispose();
    this.material = new THREE.MeshPhysicalMaterial();
    this.sphere = new THREE.Mesh(new THREE.SphereGeometry(1, 96, 64), this.material);
    this.scene.add(this.sphere);
    const backdrop = new THREE.Mesh(new THREE.PlaneGeometry(6, 6),
                                    new THREE.MeshBasicMaterial({ map: checker() }));
    backdrop.material.map.wrapS = backdrop.material.map.wrapT = THREE.RepeatWrapping;
    backdrop.material.map.repeat.set(3, 3);
    backdrop.position.z = -2.2;
    this.scene.add(backdrop);
    this.camera = new THREE.PerspectiveCamera(35, 1, 0.1, 50);
    this.camera.position.set(0, 0, 4.2);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.enableZoom = false;
    this.controls.enablePan = false;
    this.controls.addEventListener('change', () => this.draw());
    this.textures = new Map();  // url -> texture (loaded once)
    this.swatch = null;
    this.overrides = {};
  }

  // The texture of a file the document names, decoded in its colour space.
  texture(file) {
    const url = this.textureUrl(file.file);
    const space = file.colorspace === 'linear' ? THREE.LinearSRGBColorSpace : THREE.SRGBColorSpace;
    const key = url + '|' + space;
    if (!this.textures.has(key)) {
      const texture = new THREE.TextureLoader().load(url, () => this.draw(), undefined,
                                                     () => { texture.userData.failed = true; this.draw(); });
      texture.colorSpace = space;
      texture.wrapS = texture.wrapT = THREE.RepeatWrapping;
      this.textures.set(key, texture);
    }
    const texture = this.textures.get(key);
    return texture.userData.failed ? null : texture;
  }

  // Sets the sphere's material from a swatch and values being dragged.
  apply(swatch, overrides = {}) {
    const fresh = new THREE.MeshPhysicalMaterial();
    const { properties, maps } = physicalOf(swatch, overrides);
    const m = this.material;
    for (const key of ['color', 'emissive', 'specularColor', 'sheenColor', 'attenuationColor'])
      m[key].copy(fresh[key]);
    for (const key of ['metalness', 'roughness', 'ior', 'specularIntensity', 'anisotropy', 'clearcoat',
                       'clearcoatRoughness', 'sheen', 'sheenRoughness', 'transmission', 'thickness',
                       'attenuationDistance', 'iridescence', 'iridescenceIOR', 'opacity', 'alphaTest'])
      m[key] = fresh[key];
    m.iridescenceThicknessMinimum = 0;
    m.iridescenceThicknessMaximum = 400;
    for (const [key, value] of Object.entries(properties)) {
      if (colourProperties.has(key)) m[key].setRGB(value[0], value[1], value[2], THREE.LinearSRGBColorSpace);
      else if (key === 'iridescenceThickness') m.iridescenceThicknessMaximum = value;
      else if (key === 'ior') m.ior = Math.min(2.333, Math.max(1, value));
      else if (Number.isFinite(value)) m[key] = value;
    }
    if (m.transmission > 0 && !properties.thickness) m.thickness = 0.5;
    m.transparent = m.opacity < 1;
    for (const slot of mapSlots) m[slot] = maps[slot] ? this.texture(maps[slot]) : null;
    m.needsUpdate = true;
  }

  show(swatch) {
    this.swatch = swatch;
    this.overrides = {};
    this.draw();
  }

  // A value being dragged (not sent yet) shows at once.
  live(name, value) {
    if (!this.swatch) return;
    this.overrides[name] = value;
    this.draw();
  }

  draw() {
    if (!this.swatch) return;
    this.apply(this.swatch, this.overrides);
    const { clientWidth: w, clientHeight: h } = this.canvas;
    this.renderer.setSize(w || 240, h || 240, false);
    this.camera.aspect = (w || 240) / (h || 240);
    this.camera.updateProjectionMatrix();
    this.renderer.render(this.scene, this.camera);
  }

  // Draws `swatch` into the 2D canvas `target` (a thumbnail) and restores
  // the preview.
  thumbnail(swatch, target) {
    const size = [this.canvas.width, this.canvas.height];
    this.apply(swatch);
    this.renderer.setSize(target.width, target.height, false);
    this.camera.aspect = target.width / target.height;
    this.camera.updateProjectionMatrix();
    this.renderer.render(this.scene, this.camera);
    target.getContext('2d').drawImage(this.canvas, 0, 0, target.width, target.height);
    this.renderer.setSize(size[0], size[1], false);
    this.draw();
  }
}
