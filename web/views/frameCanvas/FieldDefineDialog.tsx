// The frame canvas's field dialog: defines a field over a byte selection or
// edits one, suggesting a type and a name from the selection's length. It lies
// on a veil over the grid; keys typed into it never reach the canvas. Its
// buttons stay in view however small the panel: the form scrolls above them.
import { useEffect, useRef, useState } from 'react';
import { pick, useLocale } from '../../shell/i18n';
import { randomId } from '../../shell/uuid';
import { ROLE_TAGS } from './frameCanvasModel';
import { csvElementLabel } from '../common/formHelpers';
import { CSV_ELEMENT_TYPES, hasByteOrder, suggestedTypes } from '../common/ruleNames';
import {
  buildFieldRecord,
  occupiedBytes,
  orderedTypes,
  ROLE_GROUPS,
  startingForm,
  type FieldDialogRecord,
  type FieldForm,
} from './fieldDefineModel';
import type { FieldDef } from '../templates/ruleModel';
import { TEMPLATE_COLORS } from '../common/palette';
import { CanvasDialogFrame } from './CanvasDialogFrame';

const typeName = (t: string) => (t === 'csv' ? pick('csv·自适应', 'csv·auto') : t);
const randomColor = () => TEMPLATE_COLORS[Math.floor(Math.random() * TEMPLATE_COLORS.length)];

export function FieldDefineDialog(props: { rec: FieldDialogRecord; onConfirm: (field: FieldDef) => void; onCancel: () => void }) {
  useLocale();
  const { rec } = props;
  const [form, setForm] = useState<FieldForm>(() => startingForm(rec, pick, randomColor));
  const nameBox = useRef<HTMLInputElement>(null);
  useEffect(() => {
    nameBox.current?.focus();
  }, []);
  const set = (patch: Partial<FieldForm>) => setForm((f) => ({ ...f, ...patch }));

  const occupied = occupiedBytes(form.type, rec.size, rec.field);
  const sug = suggestedTypes(rec.size);
  const showSuggestion = sug.length > 0 && !sug.includes(form.type) && !(rec.edit && rec.isAscii);
  const confirm = () => props.onConfirm(buildFieldRecord(rec, form, pick, randomId));
  const title = rec.edit ? pick('编辑字段', 'Edit field') : pick('定义字段', 'Define field');

  return (
    <CanvasDialogFrame
      testId="field-dialog"
      label={title}
      onCancel={props.onCancel}
      onKeyDown={(e) => {
        e.stopPropagation();
        // one primary action: Enter in any box confirms (a button or a list keeps its own Enter)
        const t = e.target as HTMLElement;
        if (e.key === 'Enter' && t.tagName !== 'BUTTON' && t.tagName !== 'SELECT') confirm();
      }}
      head={
        <>
          <div className="fc-dlg-title">{title}</div>
          <div className="fc-dlg-sub">
            {rec.tplName} · {pick(`帧内偏移 ${rec.lo} · 长度 ${rec.size}B`, `frame +${rec.lo} · ${rec.size}B`)}
          </div>
        </>
      }
      foot={
        <>
          <button type="button" className="btn" onClick={props.onCancel}>
            {pick('取消', 'Cancel')}
          </button>
          <button type="button" className="btn primary" data-testid="fd-ok" onClick={confirm}>
            {rec.edit ? pick('保存修改', 'Save changes') : pick('确认定义', 'Confirm definition')}
          </button>
        </>
      }
    >
      {occupied !== rec.size ? (
        <div className="fc-dlg-warn" data-testid="fd-warn">
          {pick(
            `所选类型占 ${occupied}B ≠ 选区 ${rec.size}B — 请核对长度`,
            `Selected type occupies ${occupied}B ≠ ${rec.size}B selection — check the length`,
          )}
        </div>
      ) : null}
      {showSuggestion ? (
        <div className="fc-dlg-soft" data-testid="fd-suggest">
          {pick('智能推荐', 'Suggested')}: {sug.join(' / ')}（{rec.size}
          {pick('字节', 'bytes')}）
        </div>
      ) : null}
      <input
        ref={nameBox}
        className="input fc-dlg-wide"
        data-testid="fd-name"
        value={form.name}
        placeholder={pick('如 温度值', 'e.g. Temperature')}
        onChange={(e) => set({ name: e.target.value })}
      />
      <div className="fc-dlg-roles">
        {ROLE_GROUPS.map((g) => (
          <div key={g.en} className="fc-dlg-rolegroup">
            <span className="fc-dlg-label">{pick(g.zh, g.en)}</span>
            {g.roles.map((r) => {
              const tag = ROLE_TAGS[r];
              const on = form.role === r;
              return (
                <button
                  key={r}
                  type="button"
                  className={`fc-role${on ? ' on' : ''}`}
                  data-role={r}
                  style={on ? { background: tag.color, borderColor: tag.color } : { borderColor: tag.color, color: tag.color }}
                  onClick={() => set({ role: r })}
                >
                  {pick(tag.zh, tag.en)}
                </button>
              );
            })}
          </div>
        ))}
      </div>
      <div className="fc-dlg-row">
        <select className="input" data-testid="fd-type" value={form.type} onChange={(e) => set({ type: e.target.value })}>
          {orderedTypes(rec.size).map(({ type, suggested }) => (
            <option key={type} value={type}>
              {typeName(type) + (suggested ? ' ' + pick('✓推荐', '✓ suggested') : '')}
            </option>
          ))}
        </select>
        <select
          className="input"
          data-testid="fd-endian"
          value={form.endian}
          disabled={!hasByteOrder(form.type)}
          onChange={(e) => set({ endian: e.target.value })}
        >
          <option value="little">{pick('小端 LE（低前）', 'Little-endian LE')}</option>
          <option value="big">{pick('大端 BE（高前）', 'Big-endian BE')}</option>
        </select>
      </div>
      {form.type === 'csv' ? (
        <>
          <div className="fc-dlg-soft">
            {pick(
              '自适应分隔数值：覆盖本字段区到校验/帧尾前，按每帧实际段数动态输出 通道1…通道N（上限 64）。',
              'Auto delimiter values (分隔浮点 style): covers from this field up to the checksum/footer and emits Channel 1…N per frame based on the actual segment count (max 64).',
            )}
          </div>
          <div className="fc-dlg-row">
            <input
              className="input"
              style={{ width: 90 }}
              data-testid="fd-delim"
              value={form.csvDelim}
              placeholder={pick('如 , 或 \\ 或 ;', 'e.g. , or \\ or ;')}
              onChange={(e) => set({ csvDelim: e.target.value })}
            />
            <select className="input" data-testid="fd-csvtype" value={form.csvType} onChange={(e) => set({ csvType: e.target.value })}>
              {CSV_ELEMENT_TYPES.map((t) => (
                <option key={t} value={t}>
                  {csvElementLabel(t)}
                </option>
              ))}
            </select>
          </div>
        </>
      ) : null}
      <div className="fc-dlg-row">
        <input
          className="input"
          data-testid="fd-scale"
          value={form.scale}
          placeholder={pick('如 0.01 或 100', 'e.g. 0.01 or 100')}
          onChange={(e) => set({ scale: e.target.value })}
        />
        <input
          className="input"
          data-testid="fd-unit"
          value={form.unit}
          placeholder={pick('如 °C', 'e.g. °C')}
          onChange={(e) => set({ unit: e.target.value })}
        />
      </div>
      <div className="fc-dlg-row fc-dlg-colors">
        <input
          type="color"
          className="fc-color-free"
          title={pick('自由取色', 'Custom color')}
          value={form.color}
          onChange={(e) => set({ color: e.target.value })}
        />
        {TEMPLATE_COLORS.map((c) => (
          <button
            key={c}
            type="button"
            className={`fc-color${form.color.toLowerCase() === c ? ' on' : ''}`}
            data-color={c}
            style={{ background: c }}
            aria-label={c}
            onClick={() => set({ color: c })}
          />
        ))}
      </div>
    </CanvasDialogFrame>
  );
}
