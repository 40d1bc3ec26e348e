// The data inspection's findings, looked at again every few seconds.
import { useEffect, useState } from 'react';
import type { AssistantSources } from '../prompt/assistantSources';
import { dataFindings, type DataFinding } from '../prompt/dataFindings';

export const FINDINGS_MS = 5000;

export function useDataFindings(sources: AssistantSources): DataFinding[] {
  const [findings, setFindings] = useState<DataFinding[]>([]);
  useEffect(() => {
    const check = () => setFindings(dataFindings(sources));
    check();
    const t = setInterval(check, FINDINGS_MS);
    return () => clearInterval(t);
  }, [sources]);
  return findings;
}
