// What the assistant reads of the other stores, as the smallest shapes it
// needs. The root hands one AssistantSources to the assistant at start-up;
// its members carry the names of the stores' own getters, so the live stores
// are passed straight in (the types are structural subsets of theirs).
import { connectionStore, type ConnectionState } from '../../shell/connection/connectionStore';
import type { FrameRow } from '../../shell/ipc/channelClient';
import { getHexSelection } from '../../views/hex/hexSelection';
import { getDemoRunning } from '../../views/templates/demoSource';
import { getRules } from '../../views/templates/rulesStore';
import { getFrameStats } from '../../views/frames/frameStats';
import { getTableSnapshot } from '../../views/table/tableStore';
import { getPlotColumns, getPlotSnapshot } from '../../views/plot/plotStore';

export interface PromptBoundary {
  mode?: string;
  headerBytes?: readonly number[] | null;
  fixedLength?: number | null;
  lengthOffset?: number | null;
  lengthSize?: number | null;
  lengthEndian?: string | null;
  lengthAdjust?: number | null;
  footerBytes?: readonly number[] | null;
}

export interface PromptChecksum {
  algo: string;
  coverageStart: number;
  coverageEnd: number;
  endian?: string;
}

export interface PromptField {
  id?: string;
  name: string;
  offset: number;
  type: string;
  endian?: string;
  scale?: number | null;
  offsetValue?: number | null;
  unit?: string | null;
  role?: string;
  /** a "csv" field's element type */
  csvType?: string | null;
}

/** A protocol template as far as the assistant describes it. */
export interface PromptTemplate {
  id?: string;
  name: string;
  enabled?: boolean;
  boundary?: PromptBoundary;
  checksum?: PromptChecksum | null;
  fields?: readonly PromptField[];
}

export interface HexSelection {
  start: number;
  end: number;
  bytes: ArrayLike<number>;
}

export interface RulesView {
  rules: { templates: readonly PromptTemplate[] };
  hexSelection: HexSelection | null;
  /** the back end's demo source is feeding the pipeline */
  demoRunning?: boolean;
}

export type ConnectionView = Pick<ConnectionState, 'iface' | 'config' | 'net' | 'status' | 'rxTotal' | 'txTotal' | 'bps' | 'portName'>;

export interface FrameStatsView {
  stats: { total: number; errors: number };
}

export type TableRowView = Pick<FrameRow, 'tplId' | 'tplName' | 'tsMs' | 'len' | 'valid'> & {
  fields: readonly { id: string; name: string; value: number; text: string | null }[];
};

export interface TableView {
  rows: readonly TableRowView[];
}

export interface PlotView {
  channels: readonly { name: string; visible: boolean }[];
  settings: { xSource: string };
}

export interface PlotColumnsView {
  x: ArrayLike<number>;
  cols: readonly ArrayLike<number | null>[];
}

export interface AssistantSources {
  getRulesState(): RulesView;
  /** the connection store's getSnapshot */
  getConnection(): ConnectionView;
  getFrameStats(): FrameStatsView;
  getTableSnapshot(): TableView;
  getPlotSnapshot(): PlotView;
  getPlotColumns(): PlotColumnsView;
  now(): number;
}

// The page's own stores; read at each call, so importing this needs none of them started.
export const liveAssistantSources: AssistantSources = {
  getRulesState: () => ({ rules: getRules(), hexSelection: getHexSelection(), demoRunning: getDemoRunning() }),
  getConnection: () => connectionStore.getSnapshot(),
  getFrameStats: () => getFrameStats(),
  getTableSnapshot: () => getTableSnapshot(),
  getPlotSnapshot: () => getPlotSnapshot(),
  getPlotColumns: () => getPlotColumns(),
  now: () => Date.now(),
};
