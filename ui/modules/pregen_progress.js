// What a pre-generation progress snapshot (summarize_pregen_log_lines, or a
// runner's status) reads as: every value as text, "-" where the snapshot has
// none, and the fill of a progress bar.

export const UNSET = '-';

const isCount = (value) => Number.isFinite(value) && value >= 0;

// Seconds as h:mm:ss; hours keep counting past a day.
export function formatEta(seconds) {
  if (!isCount(seconds)) return UNSET;
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}`;
}

export function formatCount(value) {
  return isCount(value) ? value.toLocaleString('en-US') : UNSET;
}

// "10 of 100"; "10 of -" when only one side is known.
export function formatDoneOfTotal(done, total) {
  if (!isCount(done) && !isCount(total)) return UNSET;
  return `${formatCount(done)} of ${formatCount(total)}`;
}

export function formatRate(chunksPerSecond) {
  if (!Number.isFinite(chunksPerSecond)) return UNSET;
  return chunksPerSecond.toLocaleString('en-US', { maximumFractionDigits: 2 });
}

export function formatPair(pair) {
  return Array.isArray(pair) && pair.length === 2 && pair.every(Number.isInteger) ? `${pair[0]}, ${pair[1]}` : UNSET;
}

// The bar: the line's percent when it has one, else chunks done of total.
// fraction is 0..1, or null when neither is known.
export function progressBar(snapshot) {
  if (isCount(snapshot?.percent)) {
    const percent = Math.min(snapshot.percent, 100);
    return { fraction: percent / 100, label: `${percent}%`, source: 'percent' };
  }
  const done = snapshot?.completedChunks;
  const total = snapshot?.totalChunks;
  if (isCount(done) && isCount(total) && total > 0) {
    const fraction = Math.min(done / total, 1);
    const shown = Math.floor(fraction * 1000) / 10;
    return { fraction, label: `${shown}% (chunks)`, source: 'chunks' };
  }
  return { fraction: null, label: UNSET, source: null };
}

// The snapshot as the page shows it, or null for no snapshot.
export function progressView(snapshot) {
  if (!snapshot || typeof snapshot !== 'object') return null;
  return {
    status: typeof snapshot.status === 'string' && snapshot.status ? snapshot.status : UNSET,
    bar: progressBar(snapshot),
    chunks: formatDoneOfTotal(snapshot.completedChunks, snapshot.totalChunks),
    regions: formatDoneOfTotal(snapshot.completedRegions, snapshot.totalRegions),
    rate: formatRate(snapshot.chunksPerSecond),
    eta: formatEta(snapshot.etaSeconds),
    currentChunk: formatPair(snapshot.currentChunk),
    currentRegion: formatPair(snapshot.currentRegion),
    lastMessage: typeof snapshot.lastMessage === 'string' ? snapshot.lastMessage : UNSET,
  };
}

// Pasted console text as the lines the summary reads (a final empty line
// after the last line break is no line).
export function splitLines(text) {
  const lines = String(text ?? '').split(/\r?\n/);
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines;
}
