// Told when a template (fieldId null) or one of its fields is deleted, so that
// stores keeping something per field, such as the plot's channels, drop it.
import { createChannel } from '../../shell/channel';

export interface TemplateRemoval {
  tplId: string;
  fieldId: string | null;
}

export const templateRemovals = createChannel<TemplateRemoval>();
