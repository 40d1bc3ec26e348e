// What the error boundaries caught during the current test. The setup fails a test that
// leaves any: a panel that crashed behind its crash box is a fault, though the rest of the
// page goes on. A test that crashes a component on purpose takes them and checks them.
import { ErrorBoundary } from '../app/ErrorBoundary';

const caught: unknown[] = [];

const original = ErrorBoundary.prototype.componentDidCatch;
ErrorBoundary.prototype.componentDidCatch = function componentDidCatch(this: ErrorBoundary, error, info) {
  caught.push(error);
  original.call(this, error, info);
};

/** The errors caught since the last call; they no longer fail the test. */
export function takeBoundaryCatches(): unknown[] {
  return caught.splice(0);
}
