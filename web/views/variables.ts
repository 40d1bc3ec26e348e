// Variables fed from the newest valid frame. Started once by the application root.
let started = false;

export function initVariables(): void {
  if (started) return;
  started = true;
}
