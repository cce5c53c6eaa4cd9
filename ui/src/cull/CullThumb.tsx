// A card's picture: the 480-pixel cull thumbnail turned by the photo's quarter turns, and in a grid
// a sharper large preview laid over it once the card is drawn big enough and near the screen.

import { memo, useEffect, useRef, useState } from 'react';
import type { CullPhoto } from '../backend/types';
import { Icon } from '../components/icons';
import { observeNear, observeSize, quarterTurns, useCullShared, useLargePreview, wantedEdge } from './largePreviews';

export interface CullThumbProps {
  photo: CullPhoto;
  /** Given in the grids only: a thumbnail there may ask for large previews. */
  jobId?: string | null;
  /** Width ÷ height as drawn (turned by the quarter turns), once the thumbnail has loaded. */
  onRatio?: (id: number, ratio: number) => void;
  /** "cover" fills the box; "contain" fits the whole picture inside (the details list). */
  fit?: 'cover' | 'contain';
}

function CullThumbImpl({ photo, jobId = null, onRatio, fit = 'cover' }: CullThumbProps) {
  const { backend } = useCullShared();
  const turns = quarterTurns(photo);
  const probe = useRef<HTMLDivElement>(null);
  const [edge, setEdge] = useState<number | null>(null);
  const [near, setNear] = useState(false);
  const [sharpLoaded, setSharpLoaded] = useState<string | null>(null);

  useEffect(() => {
    const element = probe.current;
    if (!element || jobId === null) return;
    const stopSize = observeSize(element, (width, height) => setEdge(wantedEdge(Math.max(width, height), window.devicePixelRatio || 1)));
    const stopNear = observeNear(element, setNear);
    return () => {
      stopSize();
      stopNear();
    };
  }, [jobId, photo.thumb]);

  const sharp = useLargePreview(jobId, photo, edge, near && photo.thumb !== null);
  const sharpSrc = sharp ? backend.previewSrc(sharp) : null;

  if (!photo.thumb) {
    return (
      <div className="cull-thumb cull-thumb--empty">
        <Icon name="image" size={20} />
      </div>
    );
  }
  const turned = turns % 2 === 1;
  return (
    <div className={`cull-thumb cull-thumb--${fit}`}>
      <img
        className={turned ? 'cull-thumb__img cull-thumb__img--quarter' : 'cull-thumb__img'}
        src={backend.previewSrc(photo.thumb)}
        alt={photo.name}
        loading="lazy"
        decoding="async"
        draggable={false}
        style={turns !== 0 ? { transform: `${turned ? 'translate(-50%, -50%) ' : ''}rotate(${turns * 90}deg)` } : undefined}
        onLoad={(event) => {
          const image = event.currentTarget;
          if (image.naturalWidth > 0 && image.naturalHeight > 0) {
            const ratio = image.naturalWidth / image.naturalHeight;
            onRatio?.(photo.id, turned ? 1 / ratio : ratio);
          }
        }}
      />
      {sharpSrc && (
        <img
          className="cull-thumb__sharp"
          data-loaded={sharpLoaded === sharpSrc || undefined}
          src={sharpSrc}
          alt=""
          aria-hidden="true"
          draggable={false}
          onLoad={() => setSharpLoaded(sharpSrc)}
        />
      )}
      {jobId !== null && <div ref={probe} className="cull-thumb__probe" aria-hidden="true" />}
    </div>
  );
}

export const CullThumb = memo(CullThumbImpl);
