// The tone of scripts and buzzer cards: a square wave on one shared audio context.
let context: AudioContext | null = null;

export const BEEP_DEFAULT_GAIN = 0.08;
export const BEEP_MIN_MS = 10;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The tone's settings: 20..20000 Hz, gain 0..1, at least 10 ms (10 ms when not a number). */
export function beepSettings(freq: unknown, ms: unknown, gain?: unknown): { freq: number; gain: number; ms: number } {
  const d = Number(ms);
  return {
    freq: clamp(Number(freq), 20, 20000),
    gain: clamp(gain === undefined ? BEEP_DEFAULT_GAIN : Number(gain), 0, 1),
    ms: Number.isFinite(d) ? Math.max(BEEP_MIN_MS, d) : BEEP_MIN_MS,
  };
}

/** Plays a tone; returns at once and never fails (no audio, or values that are not numbers, give no tone). */
export function beep(freq: unknown, ms: unknown, gain?: unknown): void {
  try {
    const s = beepSettings(freq, ms, gain);
    if (!Number.isFinite(s.freq) || !Number.isFinite(s.gain)) return;
    context ??= new AudioContext();
    if (context.state === 'suspended') void context.resume().catch(() => {});
    const osc = context.createOscillator();
    const amp = context.createGain();
    osc.type = 'square';
    osc.frequency.value = s.freq;
    amp.gain.value = s.gain;
    osc.connect(amp);
    amp.connect(context.destination);
    const t = context.currentTime;
    osc.start(t);
    osc.stop(t + s.ms / 1000);
  } catch {
    /* no audio output: no tone */
  }
}
