// What the frame canvas's redraw benchmark loads into chromium: the layout and the paint.
export { buildCanvasBlocks, layoutCanvas } from '../../web/views/frameCanvas/frameCanvasModel';
export { drawFrameCanvas } from '../../web/views/frameCanvas/frameCanvasDraw';
