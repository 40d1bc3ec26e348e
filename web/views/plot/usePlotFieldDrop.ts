// Drops of legend fields from the templates panel onto the plot: each adds a channel.
import { useState, type DragEvent as ReactDragEvent } from 'react';
import { addPlotChannel, nextPlotColor } from './plotStore';
import { parseFieldDrop } from './plotMath';

const FIELD_DRAG_TYPE = 'text/vs-field';

export function usePlotFieldDrop() {
  const [dropping, setDropping] = useState(false);
  const onDragOver = (e: ReactDragEvent) => {
    e.preventDefault();
    if (!dropping) setDropping(true);
  };
  const onDragLeave = () => setDropping(false);
  const onDrop = (e: ReactDragEvent) => {
    e.preventDefault();
    setDropping(false);
    const f = parseFieldDrop(e.dataTransfer.getData(FIELD_DRAG_TYPE));
    if (f) addPlotChannel({ tplId: f.tplId, fieldId: f.fieldId, name: f.name, color: nextPlotColor() });
  };
  return { dropping, onDragOver, onDragLeave, onDrop };
}
