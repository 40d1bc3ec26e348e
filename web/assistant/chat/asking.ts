// How the chat engine asks: a typed question, a scene's request with the
// context it always carries, a reply made again, a question edited and sent
// again. Each starts one streamed request (replyStream), only while none runs.
import { randomId } from '../../shell/uuid';
import type { AssistantSources } from '../prompt/assistantSources';
import { buildContextBlocks, sceneUserText, type ContextBlock, type ContextSelection } from '../prompt/contextText';
import { curveStatsText } from '../prompt/curveStats';
import { matchFormatTriggers, type FormatKind } from '../prompt/promptFormats';
import type { EngineCore } from './engineCore';

// Context a scene always carries, merged over the user's selection for that one request.
const FORCED_CONTEXT: Readonly<Record<string, Partial<ContextSelection>>> = Object.freeze({
  protocol: { protocol: true, protoFull: true, hex: true },
  explainBytes: { protocol: true, protoFull: true, hex: true },
  docTemplate: { protocol: true, protoFull: true, hex: false },
  interpret: { conn: true, protocol: true, protoFull: true, samples: true, hex: false },
  report: { conn: true, protocol: true, protoFull: true, samples: true, hex: false },
  analyzeCurve: { protocol: true, protoFull: true, samples: true },
  diagnose: { conn: true, protocol: true, protoFull: true },
});

export interface AskingDeps {
  core: EngineCore;
  sources: AssistantSources;
  /** adds an empty reply to the active session and streams the request into it */
  start(text: string, scene: string, blocks: readonly ContextBlock[], preloaded: readonly FormatKind[]): Promise<void>;
}

export function createAsking({ core, sources, start }: AskingDeps) {
  const idle = () => !core.state().streaming;
  const blocks = (sel: ContextSelection = core.state().contextSel) => buildContextBlocks(sources, sel);

  function appendUser(content: string, scene: string): void {
    core.activeSession().messages.push({ id: randomId(), role: 'user', content, ts: core.now(), scene });
    core.notify();
  }

  function sendText(text: string, scene = 'qa'): Promise<void> {
    const t = String(text ?? '').trim();
    if (!t || !idle()) return Promise.resolve();
    appendUser(t, scene);
    const preloaded = scene === 'qa' ? matchFormatTriggers(t).slice(0, 3) : [];
    return start(t, scene, blocks(), preloaded);
  }

  function runScene(scene: string, payload?: unknown): Promise<void> {
    if (!idle()) return Promise.resolve();
    const sel: ContextSelection = { ...core.state().contextSel, ...(FORCED_CONTEXT[scene] ?? {}) };
    let p = payload;
    if (scene === 'analyzeCurve') {
      const stats = curveStatsText(sources);
      p = p && typeof p === 'object' ? { ...(p as Record<string, unknown>), stats } : { stats };
    }
    const text = sceneUserText(scene, p);
    if (!text || !text.trim()) return Promise.resolve();
    appendUser(text, scene);
    return start(text, scene, blocks(sel), []);
  }

  function regenerate(): Promise<void> {
    if (!idle()) return Promise.resolve();
    const msgs = core.activeSession().messages;
    let i = msgs.length - 1;
    while (i >= 0 && msgs[i].role !== 'user') i--;
    if (i < 0) return Promise.resolve();
    const user = msgs[i];
    msgs.splice(i + 1);
    core.notify();
    return start(user.content, user.scene || 'qa', blocks(), []);
  }

  function editResend(id: string, text: string): Promise<void> {
    const t = String(text ?? '').trim();
    if (!idle() || !t) return Promise.resolve();
    const msgs = core.activeSession().messages;
    const i = msgs.findIndex((m) => m.id === id);
    if (i < 0 || msgs[i].role !== 'user') return Promise.resolve();
    const copy = { ...msgs[i], id: randomId(), content: t, ts: core.now() };
    msgs.splice(i);
    msgs.push(copy);
    core.notify();
    return start(t, copy.scene || 'qa', blocks(), []);
  }

  return { sendText, runScene, regenerate, editResend };
}
