// The scatter's dots painted into a pixel buffer by the page itself. A canvas
// path of twenty thousand circles costs the window's engine seconds to stroke
// (a browser a fraction of that); stamping a precomputed disc and ring costs
// every engine the same few milliseconds, and dots that land on the same
// device pixel are stamped once.
//
// The picture is the one a single path gives: the discs' union filled at the
// dots' opacity, every outline drawn over all the fills.

export type Rgb = readonly [number, number, number];

export interface DotLook {
  /** Radius in CSS pixels. */
  radius: number;
  fill: Rgb;
  /** Opacity of the fill, 0..1. */
  opacity: number;
  /** Colour of the 1 px outline. */
  ring: Rgb;
}

/** A rectangle in CSS pixels. */
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface DotRaster {
  width: number;
  height: number;
  /** Straight (not premultiplied) RGBA, as ImageData holds it. */
  data: Uint8ClampedArray<ArrayBuffer>;
}

// Samples per pixel along each axis when a stamp's coverage is worked out.
const SUB = 4;

interface Stamp {
  half: number; // the stamp spans centre − half … centre + half, in device pixels
  side: number;
  fill: Uint8Array; // coverage 0..255, row by row
  ring: Uint8Array;
}

// Coverage of a disc of radius r and of a ring of width w on its edge, for a
// centre on a device pixel's middle.
function makeStamp(r: number, w: number): Stamp {
  const half = Math.ceil(r + w / 2);
  const side = 2 * half + 1;
  const fill = new Uint8Array(side * side);
  const ring = new Uint8Array(side * side);
  const [inner, outer] = [(r - w / 2) ** 2, (r + w / 2) ** 2];
  for (let py = 0; py < side; py++) {
    for (let px = 0; px < side; px++) {
      let [inDisc, inRing] = [0, 0];
      for (let sy = 0; sy < SUB; sy++) {
        for (let sx = 0; sx < SUB; sx++) {
          const dx = px - half + (sx + 0.5) / SUB - 0.5;
          const dy = py - half + (sy + 0.5) / SUB - 0.5;
          const d2 = dx * dx + dy * dy;
          if (d2 <= r * r) inDisc++;
          if (d2 >= inner && d2 <= outer) inRing++;
        }
      }
      fill[py * side + px] = Math.round((inDisc * 255) / (SUB * SUB));
      ring[py * side + px] = Math.round((inRing * 255) / (SUB * SUB));
    }
  }
  return { half, side, fill, ring };
}

// Each coverage is the largest of the stamps over a pixel: the union's
// coverage, not a sum that would darken where dots overlap.
function stampAt(cover: Uint8Array, mask: Uint8Array, stamp: Stamp, cx: number, cy: number, width: number, clip: number[]) {
  const [x0, y0, x1, y1] = clip;
  for (let sy = 0; sy < stamp.side; sy++) {
    const y = cy - stamp.half + sy;
    if (y < y0 || y >= y1) continue;
    for (let sx = 0; sx < stamp.side; sx++) {
      const x = cx - stamp.half + sx;
      if (x < x0 || x >= x1) continue;
      const c = mask[sy * stamp.side + sx];
      const at = y * width + x;
      if (c > cover[at]) cover[at] = c;
    }
  }
}

/**
 * Paints dots at the given centres (CSS pixels, x and y interleaved) for a
 * canvas of `cssWidth` × `cssHeight` at `ratio` device pixels per CSS pixel,
 * nothing outside `clip`.
 */
export function rasterDots(
  centres: Float64Array,
  size: { cssWidth: number; cssHeight: number; ratio: number },
  clip: Box,
  look: DotLook,
): DotRaster {
  const { ratio } = size;
  const width = Math.max(1, Math.round(size.cssWidth * ratio));
  const height = Math.max(1, Math.round(size.cssHeight * ratio));
  const area = width * height;
  const fillCover = new Uint8Array(area);
  const ringCover = new Uint8Array(area);
  const stamped = new Uint8Array(area);
  const stamp = makeStamp(look.radius * ratio, ratio);
  const bounds = [
    Math.max(0, Math.round(clip.left * ratio)),
    Math.max(0, Math.round(clip.top * ratio)),
    Math.min(width, Math.round((clip.left + clip.width) * ratio)),
    Math.min(height, Math.round((clip.top + clip.height) * ratio)),
  ];
  for (let i = 0; i + 1 < centres.length; i += 2) {
    const cx = Math.floor(centres[i] * ratio);
    const cy = Math.floor(centres[i + 1] * ratio);
    if (!Number.isFinite(cx) || !Number.isFinite(cy)) continue;
    if (cx + stamp.half < bounds[0] || cx - stamp.half >= bounds[2]) continue;
    if (cy + stamp.half < bounds[1] || cy - stamp.half >= bounds[3]) continue;
    const inside = cx >= 0 && cx < width && cy >= 0 && cy < height;
    if (inside) {
      if (stamped[cy * width + cx]) continue;
      stamped[cy * width + cx] = 1;
    }
    stampAt(fillCover, stamp.fill, stamp, cx, cy, width, bounds);
    stampAt(ringCover, stamp.ring, stamp, cx, cy, width, bounds);
  }
  return { width, height, data: compose(fillCover, ringCover, look) };
}

// The outline over the fill, source-over, as straight RGBA.
function compose(fillCover: Uint8Array, ringCover: Uint8Array, look: DotLook): Uint8ClampedArray<ArrayBuffer> {
  const data = new Uint8ClampedArray(fillCover.length * 4);
  for (let at = 0; at < fillCover.length; at++) {
    const [f, r] = [fillCover[at], ringCover[at]];
    if (f === 0 && r === 0) continue;
    const a1 = (f / 255) * look.opacity;
    const a2 = r / 255;
    const alpha = a2 + a1 * (1 - a2);
    const o = at * 4;
    for (let c = 0; c < 3; c++) {
      data[o + c] = Math.round((look.ring[c] * a2 + look.fill[c] * a1 * (1 - a2)) / alpha);
    }
    data[o + 3] = Math.round(alpha * 255);
  }
  return data;
}

/** Red, green and blue of a colour as a canvas reads it back ("#rrggbb" or "rgb(a)(…)"); none for anything else. */
export function rgbOf(colour: string): Rgb | null {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour.trim());
  if (hex) return [parseInt(hex[1], 16), parseInt(hex[2], 16), parseInt(hex[3], 16)];
  const fn = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)/i.exec(colour.trim());
  if (!fn) return null;
  const [r, g, b] = [fn[1], fn[2], fn[3]].map((v) => Math.round(Math.min(255, Number(v))));
  return [r, g, b];
}
