// Sizes a canvas to the box it fills, in CSS pixels of the unzoomed layout: the interface
// zoom shows as a difference between the box's drawn and layout widths, and the backing
// store takes both it and the device pixel ratio so text stays sharp.
export interface CanvasFit {
  w: number;
  h: number;
  dpr: number;
  /** the interface zoom factor */
  zf: number;
}

export function fitCanvasToBox(box: HTMLElement, canvas: HTMLCanvasElement): CanvasFit {
  const rect = box.getBoundingClientRect();
  const layoutW = box.offsetWidth;
  const zf = layoutW > 0 && rect.width > 0 ? rect.width / layoutW : 1;
  const w = rect.width / zf;
  const h = rect.height / zf;
  const dpr = (window.devicePixelRatio || 1) * zf;
  canvas.width = Math.max(0, Math.round(w * dpr));
  canvas.height = Math.max(0, Math.round(h * dpr));
  canvas.style.width = `${w}px`;
  canvas.style.height = `${h}px`;
  return { w, h, dpr, zf };
}
