// The built work areas and how each is put on and taken off the page, and
// how one takes back at start what a page before this one left that counts
// as unsaved work (the rest comes back when it is put on).

import { mountChunks, unmountChunks } from './chunks_page.js';
import { mountLearning, unmountLearning } from './learning_page.js';
import { mountPregen, restorePregenDrafts, unmountPregen } from './pregen_page.js';
import { mountPreview, unmountPreview } from './preview_page.js';
import { mountSources, unmountSources } from './sources_page.js';
import { mountStreams, restoreStreamsDraft, unmountStreams } from './streams_page.js';
import { mountWorlds, unmountWorlds } from './worlds_page.js';

export const areaPages = {
  preview: { mount: mountPreview, unmount: unmountPreview },
  sources: { mount: mountSources, unmount: unmountSources },
  streams: { mount: mountStreams, unmount: unmountStreams, restore: restoreStreamsDraft },
  pregen: { mount: mountPregen, unmount: unmountPregen, restore: restorePregenDrafts },
  worlds: { mount: mountWorlds, unmount: unmountWorlds },
  chunks: { mount: mountChunks, unmount: unmountChunks },
  learning: { mount: mountLearning, unmount: unmountLearning },
};
