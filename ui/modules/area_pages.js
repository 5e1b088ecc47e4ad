// The built work areas and how each is put on and taken off the page.

import { mountChunks, unmountChunks } from './chunks_page.js';
import { mountLearning, unmountLearning } from './learning_page.js';
import { mountPregen, unmountPregen } from './pregen_page.js';
import { mountPreview, unmountPreview } from './preview_page.js';
import { mountSources, unmountSources } from './sources_page.js';
import { mountStreams, unmountStreams } from './streams_page.js';
import { mountWorlds, unmountWorlds } from './worlds_page.js';

export const areaPages = {
  preview: { mount: mountPreview, unmount: unmountPreview },
  sources: { mount: mountSources, unmount: unmountSources },
  streams: { mount: mountStreams, unmount: unmountStreams },
  pregen: { mount: mountPregen, unmount: unmountPregen },
  worlds: { mount: mountWorlds, unmount: unmountWorlds },
  chunks: { mount: mountChunks, unmount: unmountChunks },
  learning: { mount: mountLearning, unmount: unmountLearning },
};
