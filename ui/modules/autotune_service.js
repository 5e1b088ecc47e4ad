// The page's one auto-tuner, over the Preview's controller; the Learning
// area and the control channel share it.

import { createAutotuner } from './autotune_runner.js';
import { invoke } from './bridge.js';
import { followPreviewChange, previewController } from './preview_page.js';

let tuner = null;

export function autotuner() {
  tuner ??= createAutotuner({ invoke, controller: previewController(), onApply: () => followPreviewChange() });
  return tuner;
}
