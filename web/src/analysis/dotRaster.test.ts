import { describe, expect, it } from 'vitest';
import { rasterDots, rgbOf, type DotLook } from './dotRaster';

const LOOK: DotLook = { radius: 3, fill: [0, 0, 200], opacity: 0.5, ring: [255, 255, 255] };
const WHOLE = { left: 0, top: 0, width: 40, height: 20 };
const SIZE = { cssWidth: 40, cssHeight: 20, ratio: 1 };

function pixel(raster: ReturnType<typeof rasterDots>, x: number, y: number): number[] {
  const at = (y * raster.width + x) * 4;
  return Array.from(raster.data.slice(at, at + 4));
}

const painted = (raster: ReturnType<typeof rasterDots>) => {
  let n = 0;
  for (let at = 3; at < raster.data.length; at += 4) if (raster.data[at] > 0) n++;
  return n;
};

describe('rasterDots', () => {
  it('fills a dot at its opacity, rings it in the outline colour and leaves the rest clear', () => {
    const raster = rasterDots(new Float64Array([10.5, 10.5]), SIZE, WHOLE, LOOK);
    expect(pixel(raster, 10, 10)).toEqual([0, 0, 200, 128]);
    // On the circle itself the outline covers the pixel wholly or nearly.
    const edge = pixel(raster, 13, 10);
    expect(edge.slice(0, 3)).toEqual([255, 255, 255]);
    expect(edge[3]).toBeGreaterThan(200);
    expect(pixel(raster, 20, 10)[3]).toBe(0);
    expect(pixel(raster, 10, 15)[3]).toBe(0);
  });

  it('paints overlapping dots as one union, never darker where they overlap', () => {
    const one = rasterDots(new Float64Array([10.5, 10.5]), SIZE, WHOLE, { ...LOOK, ring: [0, 0, 200] });
    const two = rasterDots(new Float64Array([10.5, 10.5, 11.5, 10.5]), SIZE, WHOLE, { ...LOOK, ring: [0, 0, 200] });
    for (let at = 3; at < two.data.length; at += 4) expect(two.data[at]).toBeLessThanOrEqual(255);
    // The middle of both discs keeps one disc's opacity.
    expect(pixel(two, 10, 10)).toEqual(pixel(one, 10, 10));
    expect(pixel(two, 11, 10)).toEqual(pixel(one, 10, 10));
  });

  it('gives dots on the same device pixel the picture of one', () => {
    const one = rasterDots(new Float64Array([10.2, 10.3]), SIZE, WHOLE, LOOK);
    const many = rasterDots(new Float64Array([10.2, 10.3, 10.9, 10.1, 10.5, 10.99]), SIZE, WHOLE, LOOK);
    expect(many.data).toEqual(one.data);
  });

  it.each([
    ['a dot wholly outside the plot', [30.5, 10.5], 0],
    ['a dot at no number', [Number.NaN, 10.5], 0],
  ])('paints nothing for %s', (_name, centre, count) => {
    const raster = rasterDots(new Float64Array(centre), SIZE, { left: 0, top: 0, width: 20, height: 20 }, LOOK);
    expect(painted(raster)).toBe(count);
  });

  it('cuts a dot at the plot edge', () => {
    const raster = rasterDots(new Float64Array([20.5, 10.5]), SIZE, { left: 0, top: 0, width: 20, height: 20 }, LOOK);
    expect(painted(raster)).toBeGreaterThan(0);
    for (let y = 0; y < raster.height; y++) for (let x = 20; x < raster.width; x++) expect(pixel(raster, x, y)[3]).toBe(0);
  });

  it('draws at the device pixel ratio', () => {
    const raster = rasterDots(new Float64Array([10.5, 10.5]), { ...SIZE, ratio: 2 }, WHOLE, LOOK);
    expect([raster.width, raster.height]).toEqual([80, 40]);
    expect(pixel(raster, 21, 21)).toEqual([0, 0, 200, 128]);
    // Six device pixels out is still inside a disc of radius 3 CSS pixels.
    expect(pixel(raster, 21, 26)[3]).toBeGreaterThan(0);
    expect(pixel(raster, 21, 30)[3]).toBe(0);
  });
});

describe('rgbOf', () => {
  it.each([
    ['#2a78d6', [42, 120, 214]],
    ['rgb(1, 2, 3)', [1, 2, 3]],
    ['rgba(10, 20, 30, 0.5)', [10, 20, 30]],
    ['rgb(300 2 3)', [255, 2, 3]],
    ['blue', null],
    ['', null],
  ])('reads %s', (text, rgb) => {
    expect(rgbOf(text)).toEqual(rgb);
  });
});
