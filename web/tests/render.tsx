// The render harness of the component tests: a container in the document with a React root
// on it, rendering inside act(), and the input helpers that fire what React listens for.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';

// without it act() warns that the environment is not set up for tests
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  host: HTMLDivElement;
  root: Root;
}

/** A fresh container appended to the document, with a React root on it. */
export function createHost(): Mounted {
  const host = document.createElement('div');
  document.body.appendChild(host);
  return { host, root: createRoot(host) };
}

/** A fresh container with `node` rendered into it. */
export function mount(node: ReactNode): Mounted {
  const m = createHost();
  act(() => m.root.render(node));
  return m;
}

/** Renders `node` and lets its effects and the promises they start settle. */
export async function render(root: Root, node: ReactNode): Promise<void> {
  await act(async () => root.render(node));
}

/** Unmounts the root and takes its container out of the document. */
export function unmount({ host, root }: { host: HTMLElement; root: Root }): void {
  act(() => root.unmount());
  host.remove();
}

/** Sets a text field's value as typing does, so that React's onChange sees it. */
export function typeInto(input: HTMLInputElement, value: string): void {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

/** Picks `value` in a select and fires its change. */
export function choose(select: HTMLSelectElement, value: string): void {
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}
