// The frame archive behind the frame canvas. Started once by the application
// root; it takes rows only while the frame canvas is in the dock.
let started = false;

export function initFrameArchive(): void {
  if (started) return;
  started = true;
}

export function clearFrameArchive(): void {}
