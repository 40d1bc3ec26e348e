// The video view's cutting settings: JPEG found by itself, or RAW frames by their header, size
// (fixed, or a u16 read in the frame), pixel format and byte order. A press outside closes it.
import { useEffect, useRef, useState } from 'react';
import { useCommittedText } from '../common/formHelpers';
import { PIXEL_FORMATS, settingNumber, type PixelFormat, type VideoConfig } from './videoConfig';
import { T } from './videoTexts';

const FIXED_DEFAULT = { fixedW: 320, fixedH: 240 } as const;

/** A number field that takes a comma as decimal point and keeps its value on text that is no number. */
function NumberField({ value, onCommit, testId }: { value: number; onCommit: (n: number) => void; testId: string }) {
  const input = useCommittedText(String(value), (text) => {
    const n = Number(text.trim().replace(',', '.'));
    if (text.trim() !== '' && Number.isFinite(n)) onCommit(settingNumber(n));
  });
  return <input className="input video-num" data-testid={testId} {...input} />;
}

function SizeRow({
  label,
  cfg,
  fixedKey,
  offKey,
  onChange,
}: {
  label: string;
  cfg: VideoConfig;
  fixedKey: 'fixedW' | 'fixedH';
  offKey: 'wOff' | 'hOff';
  onChange: (p: Partial<VideoConfig>) => void;
}) {
  const fixed = cfg[fixedKey] > 0;
  return (
    <div className="form-row">
      <label>{label}</label>
      <select
        className="input"
        data-testid={`video-${fixedKey}-mode`}
        value={fixed ? 'fixed' : 'frame'}
        onChange={(e) => onChange({ [fixedKey]: e.target.value === 'fixed' ? FIXED_DEFAULT[fixedKey] : 0 })}
      >
        <option value="frame">{T.fromFrame()}</option>
        <option value="fixed">{T.fixed()}</option>
      </select>
      <NumberField
        testId={`video-${fixedKey}`}
        value={fixed ? cfg[fixedKey] : cfg[offKey]}
        onCommit={(n) => onChange(fixed ? { [fixedKey]: n } : { [offKey]: n })}
      />
    </div>
  );
}

export function VideoSettingsDialog({
  cfg,
  onChange,
  onClose,
}: {
  cfg: VideoConfig;
  onChange: (p: Partial<VideoConfig>) => void;
  onClose: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [head, setHead] = useState(cfg.head);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [onClose]);
  const takeHead = () => head !== cfg.head && onChange({ head });
  return (
    <div className="video-dialog" ref={box} data-testid="video-dialog" role="dialog" aria-label={T.dialog()}>
      <div className="video-dialog-title">{T.dialog()}</div>
      <div className="form-row">
        <label>{T.format()}</label>
        <select
          className="input"
          data-testid="video-mode"
          value={cfg.mode}
          onChange={(e) => onChange({ mode: e.target.value === 'raw' ? 'raw' : 'jpeg' })}
        >
          <option value="jpeg">{T.jpegMode()}</option>
          <option value="raw">{T.rawMode()}</option>
        </select>
      </div>
      {cfg.mode === 'raw' && (
        <>
          <div className="form-row">
            <label>{T.head()}</label>
            <input
              className="input"
              data-testid="video-head"
              placeholder="5A A5"
              value={head}
              onChange={(e) => setHead(e.target.value)}
              onBlur={takeHead}
              onKeyDown={(e) => e.key === 'Enter' && takeHead()}
            />
          </div>
          <SizeRow label={T.width()} cfg={cfg} fixedKey="fixedW" offKey="wOff" onChange={onChange} />
          <SizeRow label={T.height()} cfg={cfg} fixedKey="fixedH" offKey="hOff" onChange={onChange} />
          <div className="form-row">
            <label>{T.pixel()}</label>
            <select
              className="input"
              data-testid="video-pix"
              value={cfg.pix}
              onChange={(e) => onChange({ pix: e.target.value as PixelFormat })}
            >
              {PIXEL_FORMATS.map((p) => (
                <option key={p} value={p}>
                  {T.pixels()[p]}
                </option>
              ))}
            </select>
            <span className="video-dim">{T.order()}</span>
            <select
              className="input"
              data-testid="video-be"
              value={cfg.be ? 'be' : 'le'}
              onChange={(e) => onChange({ be: e.target.value === 'be' })}
            >
              <option value="le">{T.le()}</option>
              <option value="be">{T.be()}</option>
            </select>
          </div>
          <div className="video-note">{T.note()}</div>
        </>
      )}
      <div className="video-dialog-foot">
        <button type="button" className="btn primary" onClick={onClose}>
          {T.done()}
        </button>
      </div>
    </div>
  );
}
