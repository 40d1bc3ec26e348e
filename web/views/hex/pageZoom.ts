// The interface zoom from the settings as a factor: menus are placed in unzoomed pixels.
import { getSettings } from '../../shell/settings/appSettings';

export const pageZoom = () => {
  const z = Number(getSettings().zoom);
  return z > 0 ? z / 100 : 1;
};
