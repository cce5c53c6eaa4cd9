// The loupe layout: the selected photo large (its sharp preview once known, its thumbnail until
// then) with a strip of frames below. Both neighbours' previews are fetched ahead at every step.

import { useEffect, useRef } from 'react';
import type { ReactNode } from 'react';
import type { CullPhoto } from '../backend/types';
import { Icon } from '../components/icons';
import { PHOTO_SURFACE } from '../lib/keys';
import { DEFAULT_EDGE, quarterTurns, useCullShared, useDecodedImage, useLargePreview, usePrefetchNeighbours } from './largePreviews';
import type { LoupeFrame, PhotoMap } from './rules';

export interface CullLoupeProps {
  jobId: string;
  /** The frames in order: the flat list with stacks off, else the shown stacks' frames. */
  frames: LoupeFrame[];
  photos: PhotoMap;
  selected: number | null;
  select: (id: number) => void;
  rotate: (id: number, direction: -1 | 1) => void;
}

export function CullLoupe({ jobId, frames, photos, selected, select, rotate }: CullLoupeProps) {
  const { backend } = useCullShared();
  const place = selected === null ? -1 : frames.findIndex((frame) => frame.id === selected);
  const photo: CullPhoto | null = selected !== null ? (photos.get(selected) ?? null) : null;
  const turns = photo ? quarterTurns(photo) : 0;

  const sharp = useLargePreview(jobId, photo, DEFAULT_EDGE, photo !== null);
  // The sharp preview comes turned by the back end; the thumbnail is turned here.
  const url = sharp ? backend.previewSrc(sharp) : photo?.thumb ? backend.previewSrc(photo.thumb) : null;
  const shown = useDecodedImage(url, sharp ? 0 : turns * 90, photo?.name ?? '', photo?.id ?? null);

  usePrefetchNeighbours(jobId, frames, place, photos);

  // The selected frame scrolls into view in the strip.
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (selected === null) return;
    const element = strip.current?.querySelector<HTMLElement>(`[data-photo-id="${selected}"]`);
    element?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest', inline: 'center' });
  }, [selected]);

  const step = (by: -1 | 1) => {
    const next = frames[place + by];
    if (next) select(next.id);
  };

  return (
    <div className="cull-loupe">
      <div className="cull-loupe__stage">
        {shown ? (
          <img
            className={shown.rotation % 180 !== 0 ? 'cull-loupe__image cull-loupe__image--quarter' : 'cull-loupe__image'}
            src={shown.url}
            alt={shown.alt}
            draggable={false}
            style={shown.rotation !== 0 ? { transform: `rotate(${shown.rotation}deg)` } : undefined}
          />
        ) : (
          <span className="cull-loupe__empty" aria-hidden="true">
            <Icon name="image" size={32} />
          </span>
        )}
        <button type="button" className="cull-loupe__nav cull-loupe__nav--prev" aria-label="Previous photo" title="Previous (←)" disabled={place <= 0} onClick={() => step(-1)}>
          <Icon name="chevronLeft" size={20} />
        </button>
        <button
          type="button"
          className="cull-loupe__nav cull-loupe__nav--next"
          aria-label="Next photo"
          title="Next (→)"
          disabled={place < 0 || place >= frames.length - 1}
          onClick={() => step(1)}
        >
          <Icon name="chevronRight" size={20} />
        </button>
        {photo && (
          <div className="cull-loupe__turns">
            <button type="button" className="icon-button" aria-label="Rotate left" title="Rotate left ([)" onClick={() => rotate(photo.id, -1)}>
              <Icon name="rotateCcw" size={16} />
            </button>
            <button type="button" className="icon-button" aria-label="Rotate right" title="Rotate right (])" onClick={() => rotate(photo.id, 1)}>
              <Icon name="rotateCw" size={16} />
            </button>
          </div>
        )}
        {photo && place >= 0 && (
          <span className="cull-loupe__count">
            {place + 1} / {frames.length}
          </span>
        )}
      </div>
      <div className="cull-loupe__strip" role="group" aria-label="Frames" ref={strip}>
        {frames.map((frame, i) => {
          const item = photos.get(frame.id);
          if (!item) return null;
          return <StripFrame key={frame.id} photo={item} selected={frame.id === selected} stackStart={frame.stackStart && i > 0} onPress={() => select(frame.id)} />;
        })}
      </div>
    </div>
  );
}

export interface StripFrameProps {
  photo: CullPhoto;
  selected: boolean;
  /** A gap before it: the first frame of a stack after another. */
  stackStart?: boolean;
  onPress: () => void;
  children?: ReactNode;
}

/** One frame of a loupe's strip: its thumbnail turned as stored, a photo surface for the keys. */
export function StripFrame({ photo, selected, stackStart = false, onPress, children }: StripFrameProps) {
  const { backend } = useCullShared();
  const turns = quarterTurns(photo);
  return (
    <button
      type="button"
      className={`cull-strip__frame cull-strip__frame--${photo.state}${selected ? ' cull-strip__frame--selected' : ''}${stackStart ? ' cull-strip__frame--start' : ''}`}
      aria-label={photo.name}
      title={photo.name}
      aria-pressed={selected}
      {...{ [PHOTO_SURFACE]: '' }}
      data-photo-id={photo.id}
      onClick={onPress}
    >
      {photo.thumb ? (
        <img
          src={backend.previewSrc(photo.thumb)}
          alt=""
          loading="lazy"
          draggable={false}
          style={turns !== 0 ? { transform: `rotate(${turns * 90}deg)` } : undefined}
        />
      ) : (
        <Icon name="image" size={16} />
      )}
      {children}
    </button>
  );
}
