// Which model the attitude view shows and how it faces: the stored choice, an
// imported file model, and the line that says why a model is not shown.
import { useState } from 'react';
import { shell } from '../../shell/ipc/ipc';
import {
  importModelFile,
  loadErrorText,
  readCustomModel,
  readHeading,
  readModelKind,
  writeHeading,
  writeModelKind,
  type CustomModel,
  type Heading,
  type ModelKind,
} from './attitudeModels';
import { T } from './attitudeTexts';

export function useModelChoice() {
  const [kind, setKind] = useState<ModelKind>(readModelKind);
  const [heading, setHeading] = useState<Heading>(readHeading);
  const [custom, setCustom] = useState<CustomModel | null>(readCustomModel);
  const [importRev, setImportRev] = useState(0);
  const [loadMsg, setLoadMsg] = useState<string | null>(null);

  const chooseModel = (v: ModelKind) => {
    writeModelKind(v);
    setLoadMsg(null);
    setKind(v);
  };

  const chooseHeading = (h: Heading) => {
    writeHeading(h);
    setHeading(h);
  };

  const importModel = async () => {
    const path = await shell.openDialog({ title: T.importDialog(), filters: [{ name: T.importFilter(), extensions: ['glb', 'gltf'] }] });
    if (!path) return;
    try {
      setCustom(await importModelFile(path));
    } catch (e) {
      // the model shown stays as it was
      setLoadMsg(T.importFailed(loadErrorText(e)));
      return;
    }
    chooseModel('custom');
    setImportRev((r) => r + 1);
  };

  const onLoadError = (m: string) => setLoadMsg(T.loadFailed(m));

  return { kind, heading, custom, importRev, loadMsg, chooseModel, chooseHeading, importModel, onLoadError };
}

export type ModelChoice = ReturnType<typeof useModelChoice>;
