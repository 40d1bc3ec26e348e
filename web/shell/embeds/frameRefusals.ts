// The refusals a widget's requests get, from its frame host and from the main window's hub:
// those of the permission say where its switch is (the settings' AI tab shows it only once creative
// mode is on), in the words of that tab.
import { pick, translate } from '../i18n';

function switchPlace(): string {
  return translate('aiw.sendOff.where', {
    settings: translate('title.settings'),
    tab: translate('set.ai'),
    send: translate('set.ai.widgetSend'),
    creative: translate('set.ai.creative'),
  });
}

/** A send while widget sending is off. */
export const sendRefused = () => translate('aiw.sendOff', { where: switchPlace() });
/** A question while widget sending is off; `who` names what asked ("velkor.ask", "ask"). */
export const askRefused = (who: string) => translate('aiw.askOff', { who, where: switchPlace() });
export const askEmpty = () => pick('提问内容为空', 'The question is empty');
/** A window action where the frame's place has no window to control, or one of no known kind. */
export const noWindowControl = () => pick('当前形态不支持窗口控制', 'Window control is not available here');
