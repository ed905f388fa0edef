// Draws the front-end's own images (logos, icon, background, seasonal webs, button and panel
// textures) into src/assets/img, the game's loading-screen pictures into resources/assets/img and
// the launcher's icon for the game runner into resources/tervane.ico. Deterministic: the same
// script gives the same files, so the outputs are committed and this runs only when a picture
// changes:
//   node tools/make-images.mjs
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { PNG } from "pngjs";
import jpeg from "jpeg-js";

const outDir = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "src", "assets", "img");
const resourceDir = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "resources");
const loadingDir = path.join(resourceDir, "assets", "img");

// ---- tiny raster toolkit: coverage masks, anti-aliased strokes, compositing ----

function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

class Canvas {
  constructor(w, h) {
    this.w = w;
    this.h = h;
    this.px = new Float32Array(w * h * 4); // straight RGBA, 0..1
  }
  // Source-over of one colour at coverage a.
  blend(x, y, r, g, b, a) {
    if (a <= 0 || x < 0 || y < 0 || x >= this.w || y >= this.h) return;
    const i = (y * this.w + x) * 4, p = this.px;
    const da = p[i + 3], oa = a + da * (1 - a);
    if (oa <= 0) return;
    p[i] = (r * a + p[i] * da * (1 - a)) / oa;
    p[i + 1] = (g * a + p[i + 1] * da * (1 - a)) / oa;
    p[i + 2] = (b * a + p[i + 2] * da * (1 - a)) / oa;
    p[i + 3] = oa;
  }
  fill(fn) {
    for (let y = 0; y < this.h; y++)
      for (let x = 0; x < this.w; x++) {
        const [r, g, b, a = 1] = fn(x + 0.5, y + 0.5);
        this.blend(x, y, r, g, b, a);
      }
  }
  // Paints colourFn(x, y) wherever the mask covers, at that coverage times alpha.
  paint(mask, colourFn, alpha = 1) {
    for (let y = 0; y < this.h; y++)
      for (let x = 0; x < this.w; x++) {
        const c = mask.m[y * this.w + x];
        if (c <= 0) continue;
        const [r, g, b, a = 1] = colourFn(x + 0.5, y + 0.5);
        this.blend(x, y, r, g, b, a * c * alpha);
      }
  }
  // A k-times smaller copy, each pixel the alpha-weighted mean of a k x k block.
  downscaled(k) {
    const out = new Canvas(Math.floor(this.w / k), Math.floor(this.h / k));
    for (let y = 0; y < out.h; y++)
      for (let x = 0; x < out.w; x++) {
        const acc = [0, 0, 0, 0];
        for (let dy = 0; dy < k; dy++)
          for (let dx = 0; dx < k; dx++) {
            const i = ((y * k + dy) * this.w + x * k + dx) * 4, a = this.px[i + 3];
            for (let c = 0; c < 3; c++) acc[c] += this.px[i + c] * a;
            acc[3] += a;
          }
        const o = (y * out.w + x) * 4;
        for (let c = 0; c < 3; c++) out.px[o + c] = acc[3] > 0 ? acc[c] / acc[3] : 0;
        out.px[o + 3] = acc[3] / (k * k);
      }
    return out;
  }
  // The canvas scaled down to w x h, each new pixel the area-weighted mean of the old ones it covers.
  resized(w, h) {
    const out = new Canvas(w, h), sx = this.w / w, sy = this.h / h;
    const spans = (n, step, limit) => Array.from({ length: n }, (_, o) => {
      const from = o * step, to = from + step, parts = [];
      for (let i = Math.floor(from); i < Math.min(limit, Math.ceil(to)); i++) parts.push([i, Math.min(to, i + 1) - Math.max(from, i)]);
      return parts;
    });
    const xs = spans(w, sx, this.w), ys = spans(h, sy, this.h);
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) {
        const acc = [0, 0, 0, 0];
        let area = 0;
        for (const [iy, wy] of ys[y])
          for (const [ix, wx] of xs[x]) {
            const i = (iy * this.w + ix) * 4, a = this.px[i + 3] * wx * wy;
            for (let c = 0; c < 3; c++) acc[c] += this.px[i + c] * a;
            acc[3] += a;
            area += wx * wy;
          }
        const o = (y * w + x) * 4;
        for (let c = 0; c < 3; c++) out.px[o + c] = acc[3] > 0 ? acc[c] / acc[3] : 0;
        out.px[o + 3] = acc[3] / area;
      }
    return out;
  }
  // Source-over of another canvas with its top left corner at (x0, y0).
  draw(src, x0, y0) {
    for (let y = 0; y < src.h; y++)
      for (let x = 0; x < src.w; x++) {
        const i = (y * src.w + x) * 4;
        this.blend(x0 + x, y0 + y, src.px[i], src.px[i + 1], src.px[i + 2], src.px[i + 3]);
      }
  }
  png(file, { alpha = true } = {}) {
    const img = new PNG({ width: this.w, height: this.h });
    for (let i = 0; i < this.w * this.h * 4; i++) img.data[i] = Math.round(Math.min(1, Math.max(0, this.px[i])) * 255);
    const buf = PNG.sync.write(img, alpha ? { colorType: 6 } : { colorType: 2, inputHasAlpha: true });
    write(file, buf);
  }
  jpeg(file, quality) {
    const data = Buffer.alloc(this.w * this.h * 4);
    for (let i = 0; i < data.length; i++) data[i] = i % 4 === 3 ? 255 : Math.round(Math.min(1, Math.max(0, this.px[i])) * 255);
    write(file, jpeg.encode({ data, width: this.w, height: this.h }, quality).data);
  }
}

// A coverage mask; strokes are unioned by keeping the larger coverage.
class Mask {
  constructor(w, h) {
    this.w = w;
    this.h = h;
    this.m = new Float32Array(w * h);
  }
  // A round-capped segment of the given width, anti-aliased by distance.
  segment(x0, y0, x1, y1, width) {
    const hw = width / 2, len = Math.hypot(x1 - x0, y1 - y0);
    const pieces = Math.max(1, Math.ceil(len / 24));
    for (let k = 0; k < pieces; k++) {
      const ax = x0 + ((x1 - x0) * k) / pieces, ay = y0 + ((y1 - y0) * k) / pieces;
      const bx = x0 + ((x1 - x0) * (k + 1)) / pieces, by = y0 + ((y1 - y0) * (k + 1)) / pieces;
      this.#capsule(ax, ay, bx, by, hw);
    }
  }
  #capsule(ax, ay, bx, by, hw) {
    const minX = Math.max(0, Math.floor(Math.min(ax, bx) - hw - 1)), maxX = Math.min(this.w - 1, Math.ceil(Math.max(ax, bx) + hw + 1));
    const minY = Math.max(0, Math.floor(Math.min(ay, by) - hw - 1)), maxY = Math.min(this.h - 1, Math.ceil(Math.max(ay, by) + hw + 1));
    const dx = bx - ax, dy = by - ay, dd = dx * dx + dy * dy || 1;
    for (let y = minY; y <= maxY; y++)
      for (let x = minX; x <= maxX; x++) {
        const px = x + 0.5, py = y + 0.5;
        const t = Math.min(1, Math.max(0, ((px - ax) * dx + (py - ay) * dy) / dd));
        const d = Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
        // Strokes thinner than a pixel fade instead of vanishing.
        const cov = hw < 0.5 ? Math.max(0, 1 - d) * hw * 2 : Math.min(1, Math.max(0, hw + 0.5 - d));
        const i = y * this.w + x;
        if (cov > this.m[i]) this.m[i] = cov;
      }
  }
  polyline(points, width) {
    for (let i = 1; i < points.length; i++) this.segment(points[i - 1][0], points[i - 1][1], points[i][0], points[i][1], width);
  }
  disc(cx, cy, r) {
    for (let y = Math.max(0, Math.floor(cy - r - 1)); y <= Math.min(this.h - 1, Math.ceil(cy + r + 1)); y++)
      for (let x = Math.max(0, Math.floor(cx - r - 1)); x <= Math.min(this.w - 1, Math.ceil(cx + r + 1)); x++) {
        const cov = Math.min(1, Math.max(0, r + 0.5 - Math.hypot(x + 0.5 - cx, y + 0.5 - cy)));
        const i = y * this.w + x;
        if (cov > this.m[i]) this.m[i] = cov;
      }
  }
  // Filled polygon (non-zero winding), 4 by 4 samples per pixel.
  polygon(points) {
    const ys = points.map((p) => p[1]);
    const minY = Math.max(0, Math.floor(Math.min(...ys))), maxY = Math.min(this.h - 1, Math.ceil(Math.max(...ys)));
    const add = new Float32Array(this.w);
    for (let y = minY; y <= maxY; y++) {
      add.fill(0);
      for (let sy = 0; sy < 4; sy++) {
        const py = y + (sy + 0.5) / 4;
        const xs = [];
        for (let i = 0; i < points.length; i++) {
          const [x0, y0] = points[i], [x1, y1] = points[(i + 1) % points.length];
          if ((y0 <= py && y1 > py) || (y1 <= py && y0 > py)) xs.push([x0 + ((py - y0) / (y1 - y0)) * (x1 - x0), y1 > y0 ? 1 : -1]);
        }
        xs.sort((a, b) => a[0] - b[0]);
        let wind = 0;
        for (let k = 0; k < xs.length - 1; k++) {
          wind += xs[k][1];
          if (wind === 0) continue;
          for (let sx = 0; sx < 4 * this.w; sx++) {
            const px = (sx + 0.5) / 4;
            if (px >= xs[k][0] && px < xs[k + 1][0]) add[sx >> 2] += 1 / 16;
          }
        }
      }
      for (let x = 0; x < this.w; x++) {
        const i = y * this.w + x;
        if (add[x] > this.m[i]) this.m[i] = Math.min(1, add[x]);
      }
    }
  }
  blurred(radius, passes = 3) {
    const out = new Mask(this.w, this.h);
    out.m.set(this.m);
    const tmp = new Float32Array(this.m.length);
    for (let p = 0; p < passes; p++) {
      boxBlur(out.m, tmp, this.w, this.h, radius, 1, this.w);
      boxBlur(tmp, out.m, this.h, this.w, radius, this.w, 1);
    }
    return out;
  }
}

// One box-blur pass along lines of n samples with stride `step`, lines `lineStep` apart.
function boxBlur(src, dst, n, lines, r, step, lineStep) {
  for (let l = 0; l < lines; l++) {
    const base = l * lineStep;
    let sum = 0;
    for (let k = -r; k <= r; k++) sum += src[base + Math.min(n - 1, Math.max(0, k)) * step];
    for (let i = 0; i < n; i++) {
      dst[base + i * step] = sum / (2 * r + 1);
      sum += src[base + Math.min(n - 1, i + r + 1) * step] - src[base + Math.max(0, i - r) * step];
    }
  }
}

const hex = (h, a = 1) => [parseInt(h.slice(1, 3), 16) / 255, parseInt(h.slice(3, 5), 16) / 255, parseInt(h.slice(5, 7), 16) / 255, a];
const mix = (c0, c1, t) => c0.map((v, i) => v + (c1[i] - v) * Math.min(1, Math.max(0, t)));

function write(file, buf) {
  const full = path.resolve(outDir, file);
  fs.mkdirSync(path.dirname(full), { recursive: true });
  fs.writeFileSync(full, buf);
  console.log(`${file}: ${buf.length} bytes`);
}

// ---- letters drawn as strokes on a grid 100 units high (y down) ----

function arc(cx, cy, r, a0, a1, steps = 24) {
  const pts = [];
  for (let i = 0; i <= steps; i++) {
    const a = a0 + ((a1 - a0) * i) / steps;
    pts.push([cx + r * Math.cos(a), cy + r * Math.sin(a)]);
  }
  return pts;
}

const GLYPHS = {
  T: { w: 72, strokes: [[[0, 0], [72, 0]], [[36, 0], [36, 100]]] },
  E: { w: 58, strokes: [[[58, 0], [0, 0], [0, 100], [58, 100]], [[0, 50], [46, 50]]] },
  R: { w: 62, strokes: [[[0, 100], [0, 0], [36, 0], ...arc(36, 26, 26, -Math.PI / 2, Math.PI / 2), [0, 52]], [[30, 52], [62, 100]]] },
  V: { w: 74, strokes: [[[0, 0], [37, 100], [74, 0]]] },
  A: { w: 74, strokes: [[[0, 100], [37, 0], [74, 100]], [[15, 64], [59, 64]]] },
  N: { w: 64, strokes: [[[0, 100], [0, 0], [64, 100], [64, 0]]] },
};

function word(mask, text, x, y, unit, stroke, gap) {
  for (const ch of text) {
    const g = GLYPHS[ch];
    for (const s of g.strokes) mask.polyline(s.map(([gx, gy]) => [x + gx * unit, y + gy * unit]), stroke * unit);
    x += (g.w + gap) * unit;
  }
}

function wordWidth(text, gap) {
  return [...text].reduce((sum, ch) => sum + GLYPHS[ch].w + gap, -gap);
}

// ---- the pictures ----

function logo(file = "logo.png") {
  const c = new Canvas(960, 288);
  const stroke = 17, gap = 30, unit = 1.16;
  const ww = wordWidth("TERVANE", gap) * unit;
  const x = (960 - ww) / 2, y = 144 - 50 * unit - 14;
  const letters = new Mask(960, 288);
  word(letters, "TERVANE", x, y, unit, stroke, gap);
  // A thin swoosh under the word.
  const swoosh = new Mask(960, 288);
  const sw = [];
  for (let i = 0; i <= 80; i++) {
    const t = i / 80;
    sw.push([x + 10 + t * (ww - 20), y + 100 * unit + 34 - Math.sin(t * Math.PI) * 10]);
  }
  swoosh.polyline(sw, 5);
  c.paint(letters.blurred(9), () => hex("#78f75a"), 0.55);
  c.paint(swoosh.blurred(6), () => hex("#4f9dff"), 0.7);
  c.paint(swoosh, (px) => mix(hex("#4f9dff"), hex("#78f75a"), (px - x) / ww));
  c.paint(letters, (_px, py) => mix(hex("#ffffff"), hex("#8fc3ff"), (py - y) / (100 * unit)));
  // A light rim along each letter's upper side.
  const rim = new Mask(960, 288);
  word(rim, "TERVANE", x, y - 2, unit, stroke * 0.35, gap);
  c.paint(rim, () => hex("#ffffff"), 0.35);
  c.png(file);
  return c;
}

function emblem(file, { ring, ringGlow, inner, innerEdge, letter, letterGlow, sparks }) {
  const s = 512, c = new Canvas(s, s), r = rng(7);
  const disc = new Mask(s, s);
  disc.disc(256, 256, 214);
  const ringMask = new Mask(s, s);
  ringMask.polyline(arc(256, 256, 222, 0, Math.PI * 2, 180), 14);
  c.paint(ringMask.blurred(12), () => hex(ringGlow), 0.8);
  c.paint(disc, (px, py) => mix(hex(innerEdge), hex(inner), 1 - Math.hypot(px - 256, py - 200) / 300));
  c.paint(ringMask, (_px, py) => mix(hex("#ffffff"), hex(ring), py / 512 + 0.3));
  const t = new Mask(s, s);
  const unit = 2.7;
  word(t, "T", 256 - 36 * unit, 256 - 50 * unit, unit, 20, 0);
  c.paint(t.blurred(10), () => hex(letterGlow), 0.8);
  c.paint(t, (_px, py) => mix(hex("#ffffff"), hex(letter), (py - 120) / 280));
  const dots = new Mask(s, s);
  for (let i = 0; i < 26; i++) {
    const a = r() * Math.PI * 2, d = 120 + r() * 80;
    dots.disc(256 + Math.cos(a) * d, 256 + Math.sin(a) * d, 1 + r() * 2.2);
  }
  c.paint(dots, () => hex(sparks), 0.9);
  c.png(file);
}

// The launcher's icon drawn at s pixels square (the shapes are laid out for 128).
function iconCanvas(s) {
  const k = s / 128, c = new Canvas(s, s);
  const body = new Mask(s, s), rr = 26 * k;
  body.polygon(roundedRect(6 * k, 6 * k, 116 * k, 116 * k, rr));
  c.paint(body, (px, py) => mix(hex("#2f6cc4"), hex("#0b1020"), (px + py) / (2 * s) + 0.15));
  const edge = new Mask(s, s);
  const ring = roundedRect(7 * k, 7 * k, 114 * k, 114 * k, rr - k);
  edge.polyline([...ring, ring[0]], Math.max(1, 2.5 * k));
  c.paint(edge, () => hex("#78f75a"), 0.9);
  const t = new Mask(s, s);
  const unit = 0.78 * k;
  word(t, "T", 64 * k - 36 * unit, 64 * k - 50 * unit, unit, 18, 0);
  c.paint(t.blurred(Math.max(1, Math.round(4 * k))), () => hex("#78f75a"), 0.7);
  c.paint(t, (_px, py) => mix(hex("#ffffff"), hex("#bfe0ff"), (py - 25 * k) / (80 * k)));
  return c;
}

function icon128() {
  iconCanvas(128).png("icon-128.png");
}

// The icon the game runner shows for the official server ("tervane.ico" in the resource folder):
// one PNG image per size, as icon files hold them.
function iconFile(file) {
  const sizes = [16, 24, 32, 48, 64, 128, 256];
  const images = sizes.map((s) => {
    const c = iconCanvas(s), img = new PNG({ width: s, height: s });
    for (let i = 0; i < s * s * 4; i++) img.data[i] = Math.round(Math.min(1, Math.max(0, c.px[i])) * 255);
    return PNG.sync.write(img, { colorType: 6 });
  });
  const head = Buffer.alloc(6 + 16 * sizes.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(sizes.length, 4);
  let offset = head.length;
  sizes.forEach((s, i) => {
    const e = 6 + 16 * i;
    head.writeUInt8(s >= 256 ? 0 : s, e);
    head.writeUInt8(s >= 256 ? 0 : s, e + 1);
    head.writeUInt8(0, e + 2);
    head.writeUInt8(0, e + 3);
    head.writeUInt16LE(1, e + 4);
    head.writeUInt16LE(32, e + 6);
    head.writeUInt32LE(images[i].length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += images[i].length;
  });
  write(file, Buffer.concat([head, ...images]));
}

function roundedRect(x, y, w, h, r) {
  return [
    ...arc(x + w - r, y + r, r, -Math.PI / 2, 0, 12),
    ...arc(x + w - r, y + h - r, r, 0, Math.PI / 2, 12),
    ...arc(x + r, y + h - r, r, Math.PI / 2, Math.PI, 12),
    ...arc(x + r, y + r, r, Math.PI, Math.PI * 1.5, 12),
  ];
}

// Smooth value noise with a few octaves, for ridges and haze.
function noise1(seed) {
  const r = rng(seed), table = Array.from({ length: 1024 }, r);
  const at = (x) => {
    const i = Math.floor(x), f = x - i, s = f * f * (3 - 2 * f);
    return table[i & 1023] * (1 - s) + table[(i + 1) & 1023] * s;
  };
  return (x, octaves = 5) => {
    let v = 0, amp = 0.5, freq = 1;
    for (let o = 0; o < octaves; o++) { v += at(x * freq) * amp; amp /= 2; freq *= 2.03; }
    return v;
  };
}

function background(file = "background.jpg", seed = 0) {
  const W = 1920, H = 1080, c = new Canvas(W, H);
  const aurora = noise1(11 + seed), far = noise1(23 + seed), near = noise1(37 + seed), front = noise1(41 + seed);
  const r = rng(5 + seed);
  c.fill((x, y) => {
    const t = y / H;
    let col = t < 0.55 ? mix(hex("#050814"), hex("#16244a"), t / 0.55) : mix(hex("#16244a"), hex("#1e4a5a"), (t - 0.55) / 0.2);
    // Aurora: soft green and blue bands that wave across the upper sky.
    const band = 0.28 + (aurora(x / 420) - 0.5) * 0.22;
    const d = (t - band) / 0.07;
    const glow = Math.exp(-d * d) * (0.55 + aurora(x / 90 + 50) * 0.6);
    col = mix(col, hex("#78f75a"), glow * 0.45);
    const d2 = (t - band - 0.09) / 0.1;
    col = mix(col, hex("#4f9dff"), Math.exp(-d2 * d2) * 0.25);
    return col;
  });
  const stars = new Mask(W, H);
  for (let i = 0; i < 900; i++) {
    const x = r() * W, y = Math.pow(r(), 1.6) * H * 0.6;
    stars.disc(x, y, r() < 0.04 ? 1.6 : 0.35 + r() * 0.6);
  }
  c.paint(stars, () => hex("#e8edf8"), 0.9);
  // Three mountain ridges, lighter and hazier with distance.
  const ridge = (noiseFn, base, height, scale, colour, hazeTop) => {
    const m = new Mask(W, H);
    const pts = [[0, H + 2]];
    for (let x = 0; x <= W; x += 4) pts.push([x, base - noiseFn(x / scale) * height]);
    pts.push([W, H + 2]);
    m.polygon(pts);
    c.paint(m, (_x, y) => mix(hex(hazeTop), hex(colour), (y - base + height) / (H - base + height)));
  };
  ridge(far, 760, 330, 380, "#111c38", "#2b4a6e");
  ridge(near, 880, 260, 300, "#0a1226", "#19304e");
  ridge(front, 1010, 170, 240, "#04070f", "#0c1830");
  // A faint lake of light on the horizon.
  c.fill((x, y) => {
    const d = Math.hypot((x - W * 0.62) / 900, (y - 700) / 160);
    return [0.47, 0.97, 0.35, Math.max(0, 0.1 - d * 0.1)];
  });
  c.jpeg(file, 86);
  return c;
}

// The game's loading screen: a landscape of its own, the logo as the overlay with real
// transparency, and a small ready-made composition the launcher falls back to.
function loadingPictures() {
  const bg = background(path.join(loadingDir, "loading-background.jpg"), 100);
  const overlay = logo(path.join(loadingDir, "loading-overlay.png"));
  const small = bg.downscaled(3);
  small.fill((_x, y) => [0, 0, 0, 0.45 - 0.25 * Math.max(0, 1 - 1.8 * Math.abs(y / small.h - 0.45))]);
  const mark = overlay.downscaled(3);
  small.draw(mark, Math.floor((small.w - mark.w) / 2), Math.floor(small.h * 0.45 - mark.h / 2));
  small.png(path.join(loadingDir, "unity-morvent-small.png"), { alpha: false });
}

// A corner web: radial threads from the corner and a sagging spiral between them.
function web(file, seed, corner, { spokes, rings, reach, spider }) {
  const W = 1920, H = 1080, c = new Canvas(W, H), m = new Mask(W, H), r = rng(seed);
  const ox = corner === "top" ? 0 : W, oy = corner === "top" ? 0 : H;
  const dir = corner === "top" ? 1 : -1;
  const angles = [];
  for (let i = 0; i < spokes; i++) angles.push(((i + 0.15 + r() * 0.7) / spokes) * (Math.PI / 2));
  angles.unshift(0);
  angles.push(Math.PI / 2);
  const lengths = angles.map(() => reach * (0.85 + r() * 0.3));
  const point = (a, d) => [ox + dir * Math.cos(a) * d, oy + dir * Math.sin(a) * d];
  for (let i = 0; i < angles.length; i++) m.segment(ox, oy, ...point(angles[i], lengths[i]), 2.2);
  for (let k = 1; k <= rings; k++) {
    const f = Math.pow(k / (rings + 1), 0.9);
    for (let i = 0; i < angles.length - 1; i++) {
      const d0 = lengths[i] * f * (0.97 + r() * 0.06), d1 = lengths[i + 1] * f * (0.97 + r() * 0.06);
      const [x0, y0] = point(angles[i], d0), [x1, y1] = point(angles[i + 1], d1);
      // Sag towards the corner, more on the outer rings.
      const [mx, my] = point((angles[i] + angles[i + 1]) / 2, ((d0 + d1) / 2) * (0.9 - 0.05 * r()));
      const pts = [];
      for (let s = 0; s <= 12; s++) {
        const t = s / 12, u = 1 - t;
        pts.push([u * u * x0 + 2 * u * t * mx + t * t * x1, u * u * y0 + 2 * u * t * my + t * t * y1]);
      }
      m.polyline(pts, 1.4 + (1 - f) * 0.8);
    }
  }
  if (spider) {
    const [sx, sy] = point(Math.PI / 2 - 0.35, reach * 0.55);
    const hang = sy + dir * 150;
    m.segment(sx, sy, sx, hang, 1.2);
    const body = new Mask(W, H);
    body.disc(sx, hang + dir * 22, 20);
    body.disc(sx, hang - dir * 4, 12);
    for (let l = 0; l < 4; l++)
      for (const side of [-1, 1]) {
        const ky = hang + dir * (l * 12 - 8);
        body.polyline([[sx + side * 8, hang + dir * (8 + l * 6)], [sx + side * 36, ky - 16], [sx + side * 50, ky + 20]], 3.2);
      }
    c.paint(body.blurred(3, 2), () => hex("#c8c8d8"), 0.6);
    c.paint(body, () => hex("#15151c"), 1);
  }
  c.paint(m.blurred(2, 2), () => hex("#ffffff"), 0.35);
  c.paint(m, () => hex("#e6e8f0"), 0.9);
  c.png(file);
}

function texture(file, w, h, colours) {
  const c = new Canvas(w, h);
  c.fill((x, y) => hex(colours[Math.floor(y) * w + Math.floor(x)]));
  c.png(file, { alpha: false });
}

logo();
loadingPictures();
emblem("dark/hv.png", { ring: "#90d1e4", ringGlow: "#0097fc", inner: "#0d2a3c", innerEdge: "#02070c", letter: "#90d1e4", letterGlow: "#2a9fd6", sparks: "#d5edf4" });
emblem("halloween/hv.png", { ring: "#9c90e4", ringGlow: "#5000fc", inner: "#2a0d3c", innerEdge: "#07020c", letter: "#ff9a2e", letterGlow: "#be6c00", sparks: "#ffb347" });
emblem("light/hv.png", { ring: "#00eefe", ringGlow: "#82e2f2", inner: "#0099d8", innerEdge: "#0078b9", letter: "#ffffff", letterGlow: "#82e2f2", sparks: "#ffffff" });
icon128();
iconFile(path.join(resourceDir, "tervane.ico"));
// The window's default size gets a picture of its own size: the view keeps a picture decoded at
// its full size, and the larger one is needed only in a larger window.
background().resized(1280, 720).jpeg("background-1280.jpg", 86);
web("webs/CornerTop_1.png", 101, "top", { spokes: 9, rings: 14, reach: 620, spider: false });
web("webs/CornerTop_2.png", 102, "top", { spokes: 7, rings: 11, reach: 480, spider: true });
web("webs/CornerTop_3.png", 103, "top", { spokes: 11, rings: 18, reach: 760, spider: false });
web("webs/CornerBottom_1.png", 201, "bottom", { spokes: 8, rings: 12, reach: 560, spider: false });
web("webs/CornerBottom_2.png", 202, "bottom", { spokes: 10, rings: 16, reach: 700, spider: false });
web("webs/CornerBottom_3.png", 203, "bottom", { spokes: 6, rings: 10, reach: 440, spider: true });
texture("dark/btn-primary-bg.png", 1, 2, ["#2a8cc4", "#1f6f9e"]);
texture("halloween/btn-primary-bg.png", 1, 2, ["#7a1fd8", "#5e14ad"]);
texture("light/btn-primary-bg.png", 1, 2, ["#1aa9e3", "#0a8cc4"]);
texture("btn-success-bg.png", 1, 2, ["#5c9e00", "#477c00"]);
texture("btn-danger-bg.png", 1, 2, ["#b8271c", "#901c13"]);
texture("btn-warning-bg.png", 1, 2, ["#a87f00", "#8a6700"]);
texture("dark/modal-bg.png", 2, 3, ["#0b1a24", "#0a1720", "#081319", "#09151d", "#061016", "#071219"]);
texture("halloween/modal-bg.png", 2, 3, ["#1a0b24", "#170a20", "#130819", "#15091d", "#100616", "#120719"]);
texture("light/modal-bg.png", 2, 3, ["#e8f7fc", "#e2f4fb", "#dcf1f9", "#dff3fa", "#d5edf4", "#d9eff6"]);
texture("dark/modal-footer-bg.png", 1, 3, ["#091a23", "#08161e", "#07131a"]);
texture("halloween/modal-footer-bg.png", 1, 3, ["#100923", "#0e081e", "#0c071a"]);
texture("light/modal-footer-bg.png", 1, 3, ["#cfeaf3", "#c8e6f0", "#c1e2ed"]);
