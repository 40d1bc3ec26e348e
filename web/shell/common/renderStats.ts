// Renders of the application root since page load, shown by the performance overlay.
let renders = 0;

export function countRender(): void {
  renders++;
}

export function getRenderCount(): number {
  return renders;
}
