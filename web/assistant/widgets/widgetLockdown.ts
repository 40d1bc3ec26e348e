// What runs first in every widget document, before the bridge and the widget's own scripts:
// the frame loses every way to open a connection that the page's policy does not cover.
// `wrapWidgetHtml` puts this function's compiled text into the document, so it must use
// nothing outside its own body.
//
// A peer connection reaches any address, whatever the connect policy says, and no policy
// header of Chromium turns it off. So its constructors are removed from the frame's own
// realm. The frame's children are no way around that: each gets a fresh opaque origin (the
// sandbox has no same-origin), so the frame cannot reach into them, and the page's policy
// refuses blob: and data: documents. What is left is a child's own inline document
// (`srcdoc`): the document's policy (`FRAME_POLICY`) routes every text that becomes HTML
// through the one default policy made here, which refuses a nested document;
// `wrapWidgetHtml` takes the attribute out of the widget's own markup, and XSLT (which can
// build the attribute without naming it) is removed with the constructors.
export function lockFrameNetwork(): void {
  const g = window as unknown as Record<string, unknown> & {
    trustedTypes?: { createPolicy(name: string, rules: Record<string, unknown>): unknown };
  };
  for (const name of Object.getOwnPropertyNames(window)) {
    if (name.includes('RTC') || name === 'XSLTProcessor') {
      try {
        delete g[name];
      } catch {
        /* not configurable: nothing such in Chromium */
      }
    }
  }
  if (!g.trustedTypes) return;
  // taken now: the widget's scripts may replace the prototypes' methods later
  const call = Function.prototype.call;
  const lower = call.bind(String.prototype.toLowerCase) as (s: unknown) => string;
  const contains = call.bind(String.prototype.includes) as (s: string, part: string) => boolean;
  // the browser hands texts in (no global such as `String` is looked up at the call)
  const nested = (v: unknown) => contains(lower(v), 'srcdoc');
  g.trustedTypes.createPolicy('default', {
    createHTML: (value: string, _type: unknown, sink: unknown) => (nested(sink) || nested(value) ? null : value),
    createScript: (value: string) => value,
    createScriptURL: (value: string) => value,
  });
}
