// What runs first in every widget document, before the bridge and the widget's own scripts:
// the frame loses every way to open a connection that the frame's policy does not cover.
// `wrapWidgetHtml` puts this function's compiled text into the document, so it must use
// nothing outside its own body.
//
// A peer connection reaches any address, whatever the connect policy says, and no policy
// header of Chromium turns it off. So its constructors are removed from the frame's own
// realm. The frame's children are no way around that: each gets a fresh opaque origin (the
// sandbox has no same-origin), so the frame cannot reach into them, and the policies refuse
// blob: and data: documents. What is left is a child's own inline document (`srcdoc`): the
// document's policy (`FRAME_POLICY`) routes every text that becomes HTML through the one
// default policy made here, which refuses a nested document; `wrapWidgetHtml` takes the
// attribute out of the widget's own markup, and XSLT (which can build the attribute without
// naming it) is removed with the constructors.
//
// Resource hints (preconnect, dns-prefetch, …) open a connection or a name lookup to any
// address the document names, and no policy covers them either. They all come from link
// elements, so the frame gets none: `wrapWidgetHtml` renames the widget's own link tags, the
// default policy refuses HTML text that holds one, and the element cannot be made by script.
export function lockFrameNetwork(): void {
  const g = window as unknown as Record<string, unknown> & {
    trustedTypes?: { createPolicy(name: string, rules: Record<string, unknown>): unknown };
  };
  // taken now: the widget's scripts may replace the prototypes' methods later
  const call = Function.prototype.call;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const lower = call.bind(String.prototype.toLowerCase) as (s: string) => string;
  const contains = call.bind(String.prototype.includes) as (s: string, part: string) => boolean;
  const sliceText = call.bind(String.prototype.slice) as (s: string, from: number) => string;
  const lastIndex = call.bind(String.prototype.lastIndexOf) as (s: string, part: string) => number;
  const exec = call.bind(RegExp.prototype.exec) as (re: RegExp, s: string) => unknown;
  const slice = call.bind(Array.prototype.slice) as (list: ArrayLike<unknown>) => unknown[];
  const Refusal = TypeError;
  const toText = String;

  for (const name of Object.getOwnPropertyNames(window)) {
    // the link element's class goes too: without it no custom element can be one
    if (name.includes('RTC') || name === 'XSLTProcessor' || name === 'HTMLLinkElement') {
      try {
        delete g[name];
      } catch {
        /* not configurable: nothing such in Chromium */
      }
    }
  }

  // A link element's tag in HTML or XML text (an XML prefix before the name, an entity that
  // could spell one), or the start of one that a later piece of `document.write` would finish.
  const LINK_TAG = /<(?:[^\s<>/:]*:)?link(?![^\s/>])|<!entity|<(?:l(?:in?)?)?$/i;
  const holdsLink = (html: string) => exec(LINK_TAG, html) !== null;
  const isLink = (qualifiedName: string) => lower(sliceText(qualifiedName, lastIndex(qualifiedName, ':') + 1)) === 'link';
  const prototypeOf = (name: string) => (g[name] as { prototype?: object } | undefined)?.prototype;

  /** Replaces `proto[name]` with `guard`, which gets the original and the call's arguments. */
  const guard = (proto: object | undefined, name: string, check: (args: unknown[]) => void) => {
    const original = proto && (proto as Record<string, unknown>)[name];
    if (typeof original !== 'function') return;
    defineProperty(proto, name, {
      configurable: true,
      writable: true,
      value: function (this: unknown) {
        // eslint-disable-next-line prefer-rest-params -- a rest list would go through the array iterator, which the widget can replace
        const args = slice(arguments);
        check(args);
        return apply(original as (...a: unknown[]) => unknown, this, args);
      },
    });
  };
  const refuseLink = (args: unknown[], at: number) => {
    if (args.length <= at || args[at] === null) return;
    // read once: the element is made from the very text that was checked
    const name = toText(args[at]);
    args[at] = name;
    if (isLink(name)) throw new Refusal('link elements are not available in a widget');
  };
  guard(prototypeOf('Document'), 'createElement', (a) => refuseLink(a, 0));
  guard(prototypeOf('Document'), 'createElementNS', (a) => refuseLink(a, 1));
  guard(prototypeOf('DOMImplementation'), 'createDocument', (a) => refuseLink(a, 1));
  guard(prototypeOf('CustomElementRegistry'), 'define', (a) => {
    const options = a[2] as { extends?: unknown } | null | undefined;
    if (options === null || options === undefined) return;
    const base = options.extends;
    if (base === undefined) return;
    const name = toText(base);
    if (lower(name) === 'link') throw new Refusal('link elements are not available in a widget');
    a[2] = { extends: name };
  });
  // the sanitizer's HTML setters are no policy sink, and their settings can keep a link element
  for (const owner of ['Element', 'ShadowRoot']) {
    const proto = prototypeOf(owner) as Record<string, unknown> | undefined;
    if (proto) delete proto.setHTML;
  }
  if (g.Document) delete (g.Document as Record<string, unknown>).parseHTML;

  if (!g.trustedTypes) return;
  // the browser hands texts in (no global such as `String` is looked up at the call)
  const nested = (v: unknown) => contains(lower(v as string), 'srcdoc');
  g.trustedTypes.createPolicy('default', {
    createHTML: (value: string, _type: unknown, sink: unknown) => (nested(sink) || nested(value) || holdsLink(value) ? null : value),
    createScript: (value: string) => value,
    createScriptURL: (value: string) => value,
  });
}
