// The work areas of the workbench, in the order of the navigation. Areas
// that are not built yet say so, and what they will do.

export const areas = [
  {
    id: 'preview', title: 'Preview', group: 'Explore', icon: 'preview',
    summary: 'See the terrain and biomes a seed will generate, before generating anything.',
    built: true,
  },
  {
    id: 'sources', title: 'Sources', group: 'Explore', icon: 'sources',
    summary: 'The mod pack, mod jars and datapacks a preview is built from, and what they change.',
    built: true,
  },
  {
    id: 'worlds', title: 'Worlds', group: 'Explore', icon: 'worlds',
    summary: 'Existing worlds: which chunks exist, their surface, frozen snapshots and 3D views.',
    built: true,
    planned: [
      'Chunk coverage and surface scans of region files',
      'Frozen world snapshots and review bundles',
      'Block volumes and meshes with the game\u2019s own models',
    ],
  },
  {
    id: 'pregen', title: 'Pre-generation', group: 'Operate', icon: 'pregen',
    summary: 'Prepare a dedicated server and let it generate the chunks you choose.',
    built: true,
  },
  {
    id: 'chunks', title: 'Chunks', group: 'Operate', icon: 'chunks',
    summary: 'Which chunks a managed world holds, its seed and its protected zones; reset chunks with verified backups and restore them.',
    built: true,
    planned: [
      'Chunk presence for a selection of a managed world',
      'Journalled resets with backups and verification',
      'Restores from those backups',
    ],
  },
  {
    id: 'streams', title: 'Streams Reflowing', group: 'Operate', icon: 'streams',
    summary: 'Find the Streams Reflowing mod in a profile, change its settings with a backup of every change, and sample regions exactly with an isolated worker server.',
    built: true,
  },
  {
    id: 'learning', title: 'Learning', group: 'Insight', icon: 'learning',
    summary: 'What the workbench has learned from your runs, profiles and observations.',
    built: true,
  },
  {
    id: 'settings', title: 'Settings', group: 'Workbench', icon: 'settings',
    summary: 'Appearance, workspace behaviour, and your own themes.',
    built: true,
  },
];

export function areaById(id) {
  return areas.find((area) => area.id === id);
}
