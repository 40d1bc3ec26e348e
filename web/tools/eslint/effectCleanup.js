// An effect's return value is its cleanup: React calls whatever comes back when the effect
// re-runs or the component goes away. A value that is not a function there throws at that
// moment ("… is not a function"), far from the line that made it. The browser's own typings
// do not help: `scrollIntoView()` is typed void but returns a Promise in Chromium, so
// `useEffect(() => el.scrollIntoView())` type-checks and crashes on unmount.
//
// The rule: what an effect callback returns must be known to be a function or undefined.
// A value typed `void` (any call whose result is not used on purpose) does not count: write
// the effect with a block body instead. An effect passed by name (`useEffect(startPolling, [])`)
// is read at its declaration, with the same rules; where no body is in sight (a declared or
// imported signature without one), its return type must be void, undefined or a function.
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

function hasModifier(node, kind) {
  return (ts.canHaveModifiers(node) ? (ts.getModifiers(node) ?? []) : []).some((m) => m.kind === kind);
}

function unwrap(expr) {
  while (expr && (ts.isParenthesizedExpression(expr) || ts.isAsExpression(expr) || ts.isSatisfiesExpression(expr))) expr = expr.expression;
  return expr;
}

const isTsFunction = (node) =>
  ts.isFunctionDeclaration(node) || ts.isFunctionExpression(node) || ts.isArrowFunction(node) || ts.isMethodDeclaration(node);

// the function a name stands for, where its body is in the program: a function declaration,
// or a variable, property or export whose value is a function written in place
function declaredFunction(checker, tsNode) {
  let symbol = checker.getSymbolAtLocation(tsNode);
  if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
  for (const decl of symbol?.declarations ?? []) {
    if (isTsFunction(decl) && decl.body) return decl;
    if ((ts.isVariableDeclaration(decl) || ts.isPropertyAssignment(decl)) && decl.initializer) {
      const init = unwrap(decl.initializer);
      if (isTsFunction(init)) return init;
    }
  }
  return undefined;
}

// the return statements of a function's own body (nested functions and classes aside)
function tsReturnsOf(body) {
  const found = [];
  const walk = (node) => {
    if (ts.isReturnStatement(node)) {
      if (node.expression) found.push(node.expression);
      return;
    }
    if (isTsFunction(node) || ts.isClassLike(node)) return;
    ts.forEachChild(node, walk);
  };
  ts.forEachChild(body, walk);
  return found;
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

    // an effect passed by name or as any other expression
    const checkByReference = (expr) => {
      const tsNode = services.esTreeNodeToTSNodeMap.get(expr);
      const decl = declaredFunction(checker, tsNode);
      if (decl) {
        if (hasModifier(decl, ts.SyntaxKind.AsyncKeyword) || decl.asteriskToken) {
          context.report({ node: expr, messageId: 'asyncEffect' });
          return;
        }
        const returned = ts.isBlock(decl.body) ? tsReturnsOf(decl.body) : [decl.body];
        for (const r of returned) {
          const type = checker.getTypeAtLocation(r);
          if (isCleanupType(type)) continue;
          context.report({ node: expr, messageId: 'notCleanup', data: { type: checker.typeToString(type) } });
          return;
        }
        return;
      }
      // no body in sight: the signature's return type is all there is to read
      const signatures = checker.getTypeAtLocation(tsNode).getCallSignatures();
      for (const sig of signatures) {
        const type = checker.getReturnTypeOfSignature(sig);
        if ((type.flags & ts.TypeFlags.Void) !== 0 || isCleanupType(type)) continue;
        context.report({ node: expr, messageId: 'notCleanup', data: { type: checker.typeToString(type) } });
        return;
      }
    };

    return {
      CallExpression(call) {
        if (!EFFECT_HOOKS.has(hookName(call.callee))) return;
        const fn = call.arguments[0];
        if (!fn) return;
        if (!isFunctionNode(fn)) {
          checkByReference(fn);
          return;
        }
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
