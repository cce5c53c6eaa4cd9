// Where a cull hand-off put the photos, as one folder to show and reveal.

function components(path: string): string[] {
  return path.split(/[/\\]/).filter((part) => part !== '');
}

/** Rebuilds a folder from its components in the style of `like`: its separator and its root. */
function joinLike(parts: string[], like: string): string {
  const separator = like.includes('\\') ? '\\' : '/';
  if (parts.length === 0) return separator;
  const joined = parts.join(separator);
  if (like.startsWith('/')) return `/${joined}`;
  if (parts.length === 1 && /^[A-Za-z]:$/.test(parts[0])) return `${joined}\\`;
  return joined;
}

/**
 * The folder that holds both the Selects and the Others folder: the parent of the one present,
 * else the leading components their parents share (compared without regard to case), else the
 * Selects folder's parent. Null when neither folder exists.
 */
export function commonParentFolder(selects: string | null, others: string | null): string | null {
  if (selects === null && others === null) return null;
  if (selects === null || others === null) {
    const only = (selects ?? others) as string;
    return joinLike(components(only).slice(0, -1), only);
  }
  const a = components(selects).slice(0, -1);
  const b = components(others).slice(0, -1);
  let shared = 0;
  while (shared < a.length && shared < b.length && a[shared].toLowerCase() === b[shared].toLowerCase()) shared += 1;
  return joinLike(shared === 0 ? a : a.slice(0, shared), selects);
}
