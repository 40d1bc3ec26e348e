// An effect's return value is its cleanup: React calls whatever comes back when the effect
// re-runs or the component goes away. A value that is not a function there throws at that
// moment ("… is not a function"), far from the line that made it. The browser's own typings
// do not help: `scrollIntoView()` is typed void but returns a Promise in Chromium, so
// `useEffect(() => el.scrollIntoView())` type-checks and crashes on unmount.
//
// The rule: what an effect callback returns must be known to be a function or undefined.
// A value typed `void` (any call whose result is not used on purpose) does not count: write
// the effect with a block body instead.
import ts from 'typescript';

const EFFECT_HOOKS = new Set(['useEffect', 'useLayoutEffect', 'useInsertionEffect']);

function hookName(callee) {
  if (callee.type === 'Identifier') return callee.name;
  if (callee.type === 'MemberExpression' && !callee.computed && callee.property.type === 'Identifier') return callee.property.name;
  return undefined;
}

function isFunctionNode(node) {
  return node.type === 'ArrowFunctionExpression' || node.type === 'FunctionExpression';
}

// each value the type admits is undefined (nothing to clean up) or callable
function isCleanupType(type) {
  const parts = type.isUnion() ? type.types : [type];
  return parts.every((t) => (t.flags & (ts.TypeFlags.Undefined | ts.TypeFlags.Never)) !== 0 || t.getCallSignatures().length > 0);
}

/** @type {import('eslint').Rule.RuleModule} */
const rule = {
  meta: {
    type: 'problem',
    docs: { description: 'an effect returns nothing or a cleanup function' },
    schema: [],
    messages: {
      notCleanup:
        'This effect returns a value that is not known to be a cleanup function ({{type}}); React will call it when the effect ends. Use a block body, or return a function.',
      asyncEffect: 'An async effect returns a Promise, which React will call as its cleanup. Start the async work inside a plain effect.',
    },
  },
  create(context) {
    const services = context.sourceCode.parserServices;
    const program = services?.program;
    if (!program || !services.esTreeNodeToTSNodeMap) {
      throw new Error('effect-cleanup needs type information (parserOptions.projectService)');
    }
    const checker = program.getTypeChecker();

    const check = (expr) => {
      if (isFunctionNode(expr)) return;
      const type = checker.getTypeAtLocation(services.esTreeNodeToTSNodeMap.get(expr));
      if (isCleanupType(type)) return;
      context.report({ node: expr, messageId: 'notCleanup', data: { type: checker.typeToString(type) } });
    };

    // the return statements of the callback itself, not of functions nested in it
    const returnsOf = (body) => {
      const found = [];
      const walk = (node) => {
        if (!node || typeof node.type !== 'string') return;
        if (node.type === 'ReturnStatement') {
          if (node.argument) found.push(node.argument);
          return;
        }
        if (
          isFunctionNode(node) ||
          node.type === 'FunctionDeclaration' ||
          node.type === 'ClassDeclaration' ||
          node.type === 'ClassExpression'
        )
          return;
        for (const key of context.sourceCode.visitorKeys[node.type] ?? []) {
          const child = node[key];
          if (Array.isArray(child)) child.forEach(walk);
          else walk(child);
        }
      };
      walk(body);
      return found;
    };

    return {
      CallExpression(call) {
        if (!EFFECT_HOOKS.has(hookName(call.callee))) return;
        const fn = call.arguments[0];
        if (!fn || !isFunctionNode(fn)) return;
        if (fn.async || fn.generator) {
          context.report({ node: fn, messageId: 'asyncEffect' });
          return;
        }
        if (fn.body.type !== 'BlockStatement') check(fn.body);
        else returnsOf(fn.body).forEach(check);
      },
    };
  },
};

export default rule;
