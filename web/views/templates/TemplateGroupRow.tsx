// One group of the template list: its row (chevron, name, counts, the switch of
// the whole group, delete) and, for an open cluster, a row per frame type.
import { pick } from '../../shell/i18n';
import { Chevron } from '../../shell/ui/icons';
import { stripCopyMark } from '../common/formHelpers';
import type { FrameStats } from '../frames/frameStats';
import { clusterTitle } from './presets';
import { countsOf, firstEnabledOr, groupKeyOf, type TemplateGroup } from './templateGroups';
import { Counts, RefusedMark } from './TemplateMarks';
import { deleteTemplate, setGroupEnabled, updateTemplate } from './templateUpdates';
import { setSelection } from './templateSelection';
import type { FrameTemplate } from './ruleModel';
import { deleteGroup } from './useTemplateMenus';

export interface TemplateGroupRowProps {
  group: TemplateGroup;
  currentId: string | undefined;
  open: boolean;
  onToggleOpen: () => void;
  stats: FrameStats['tplStats'];
  refusals: Readonly<Record<string, string>>;
  onGroupMenu: (e: React.MouseEvent, g: TemplateGroup) => void;
  onMemberMenu: (e: React.MouseEvent, t: FrameTemplate, key: string) => void;
}

const selectTpl = (id: string) => setSelection({ kind: 'template', templateId: id });

function switchGroup(g: TemplateGroup, enabled: boolean): void {
  const pickId = firstEnabledOr(g.members);
  setGroupEnabled(g.key, enabled, groupKeyOf);
  selectTpl(pickId);
}

export function TemplateGroupRow(props: TemplateGroupRowProps) {
  const { group: g, open, refusals } = props;
  const cluster = g.members.length > 1;
  const first = g.members[0];
  const on = g.members.filter((m) => m.enabled).length;
  const all = on === g.members.length;
  const some = on > 0 && !all;
  const isCurrent = props.currentId !== undefined && g.members.some((m) => m.id === props.currentId);
  const title = clusterTitle(g.key, first);
  return (
    <div className={`tpl-group${isCurrent ? ' current' : ''}`} data-testid="tpl-group" data-key={g.key}>
      <div
        className="tpl-row"
        data-testid="tpl-group-row"
        title={
          cluster
            ? `${title} · ${pick('点击选中，点箭头展开帧型；右键：簇菜单', 'Click to select, arrow to expand; right-click: cluster menu')}`
            : String(first.name ?? '')
        }
        onClick={() => selectTpl(firstEnabledOr(g.members))}
        onContextMenu={(e) => props.onGroupMenu(e, g)}
      >
        {cluster ? (
          <button
            className="tpl-chev"
            data-testid="tpl-chevron"
            title={open ? pick('收起帧型列表', 'Collapse frame types') : pick('展开帧型列表', 'Expand frame types')}
            onClick={(e) => {
              e.stopPropagation();
              props.onToggleOpen();
            }}
          >
            <Chevron size={12} dir={open ? 'down' : 'right'} />
          </button>
        ) : (
          <span className="tpl-chev" />
        )}
        <span className="tpl-dot" style={{ background: first.color }} />
        <span className="tpl-name" data-testid="tpl-group-name">
          {cluster ? (
            <>
              {title} {g.members.length} {pick('帧型', 'types')}
              {some && <span className="tpl-partial">·{pick('部分解析', 'partial')}</span>}
            </>
          ) : (
            <>
              {stripCopyMark(String(first.name ?? ''))}
              {first.presetKey && <span className="tpl-badge">{pick('预设', 'preset')}</span>}
            </>
          )}
          <RefusedMark refusals={refusals} members={cluster ? g.members : [first]} />
        </span>
        <Counts {...countsOf(props.stats, g.members)} />
        <input
          type="checkbox"
          data-testid="tpl-group-check"
          checked={all}
          ref={(el) => {
            if (el) el.indeterminate = some;
          }}
          title={
            all
              ? pick('整组解析中（取消停用）', 'Whole group parsing (uncheck to disable)')
              : some
                ? pick('部分帧型解析中', 'Some frame types parsing')
                : pick('整组停用（点击启用全部）', 'Whole group disabled (check to enable all)')
          }
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => switchGroup(g, e.target.checked)}
        />
        <button
          className="tpl-x"
          data-testid="tpl-group-delete"
          title={pick(
            '删除整组协议副本（预设源不受影响，可再导入）',
            'Delete the whole group (the preset itself stays and can be imported again)',
          )}
          onClick={(e) => {
            e.stopPropagation();
            deleteGroup(g);
          }}
        >
          ×
        </button>
      </div>
      {cluster &&
        open &&
        g.members.map((m) => (
          <MemberRow
            key={m.id}
            member={m}
            current={props.currentId === m.id}
            counts={props.stats[m.id] ?? { ok: 0, err: 0 }}
            refusals={refusals}
            onMenu={(e) => props.onMemberMenu(e, m, g.key)}
          />
        ))}
    </div>
  );
}

function MemberRow(props: {
  member: FrameTemplate;
  current: boolean;
  counts: { ok: number; err: number };
  refusals: Readonly<Record<string, string>>;
  onMenu: (e: React.MouseEvent) => void;
}) {
  const { member: m } = props;
  return (
    <div
      className={`tpl-sub${props.current ? ' current' : ''}${m.enabled ? '' : ' off'}`}
      data-testid="tpl-member"
      title={`${m.name} · ${pick('右键：复制/粘贴/重命名/删除', 'Right-click: copy/paste/rename/delete')}`}
      onClick={() => selectTpl(m.id)}
      onContextMenu={props.onMenu}
    >
      <span className="tpl-dot" style={{ background: m.color }} />
      <span className="tpl-name">
        {m.name}
        <RefusedMark refusals={props.refusals} members={[m]} />
      </span>
      <Counts ok={props.counts.ok} err={props.counts.err} />
      <input
        type="checkbox"
        data-testid="tpl-member-check"
        checked={m.enabled}
        title={pick('启用/停用该帧型', 'Enable/disable this frame type')}
        onClick={(e) => e.stopPropagation()}
        onChange={(e) => {
          updateTemplate(m.id, { enabled: e.target.checked });
          selectTpl(m.id);
        }}
      />
      <button
        className="tpl-x"
        data-testid="tpl-member-delete"
        title={pick('删除该帧型副本', 'Delete this frame type copy')}
        onClick={(e) => {
          e.stopPropagation();
          deleteTemplate(m.id);
        }}
      >
        ×
      </button>
    </div>
  );
}
