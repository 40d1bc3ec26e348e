// The video view's newest images as object URLs made from blobs: JPEG bytes as they
// came, RAW images encoded as PNG on one reusable off-screen canvas. Images join the
// list in the order they were cut; a URL is revoked when its image leaves the list,
// when the list is cleared and when the view closes.
import type { CutImage } from './videoCutter';

export const IMAGES_KEPT = 12;

export interface VideoImage {
  id: number;
  url: string;
  /** bytes in the stream: markers included for JPEG, header plus pixels for RAW */
  size: number;
  /** when it was cut, ms since the epoch */
  ts: number;
  kind: 'jpeg' | 'raw';
}

export type UrlMaker = {
  create(blob: Blob): string;
  revoke(url: string): void;
};

const browserUrls: UrlMaker = { create: (b) => URL.createObjectURL(b), revoke: (u) => URL.revokeObjectURL(u) };

let canvas: HTMLCanvasElement | null = null;

function pngBlob(img: Extract<CutImage, { kind: 'raw' }>): Promise<Blob> {
  canvas ??= document.createElement('canvas');
  canvas.width = img.width;
  canvas.height = img.height;
  const g = canvas.getContext('2d');
  if (!g) return Promise.reject(new Error('no 2D canvas'));
  g.putImageData(new ImageData(img.rgba as Uint8ClampedArray<ArrayBuffer>, img.width, img.height), 0, 0);
  return new Promise((resolve, reject) => canvas!.toBlob((b) => (b ? resolve(b) : reject(new Error('PNG encoding failed'))), 'image/png'));
}

export class VideoImageList {
  private items: VideoImage[] = [];
  private nextId = 1;
  private generation = 0;
  private queue: Promise<void> = Promise.resolve();

  constructor(
    private onChange: () => void,
    private urls: UrlMaker = browserUrls,
    private encodePng: (img: Extract<CutImage, { kind: 'raw' }>) => Promise<Blob> = pngBlob,
  ) {}

  get list(): readonly VideoImage[] {
    return this.items;
  }

  /** Adds a cut image once its blob is ready, after every image cut before it. */
  add(img: CutImage, ts: number): void {
    const gen = this.generation;
    const blob =
      img.kind === 'jpeg' ? Promise.resolve(new Blob([img.bytes as Uint8Array<ArrayBuffer>], { type: 'image/jpeg' })) : this.encodePng(img);
    this.queue = this.queue
      .then(() => blob)
      .then((b) => {
        // cleared or closed meanwhile: the image never joins
        if (gen !== this.generation) return;
        this.items.push({ id: this.nextId++, url: this.urls.create(b), size: img.size, ts, kind: img.kind });
        while (this.items.length > IMAGES_KEPT) this.urls.revoke(this.items.shift()!.url);
        this.onChange();
      })
      .catch((e) => console.error('video: an image could not be prepared', e));
  }

  /** Releases every image; images still being prepared are dropped. */
  clear(): void {
    this.generation++;
    for (const it of this.items) this.urls.revoke(it.url);
    this.items = [];
    this.onChange();
  }
}

/** The download name of an image: frame_<UTC time with ":" and "." as "-">.jpg or .png. */
export function frameFileName(img: Pick<VideoImage, 'ts' | 'kind'>): string {
  return `frame_${new Date(img.ts).toISOString().replace(/[:.]/g, '-')}.${img.kind === 'raw' ? 'png' : 'jpg'}`;
}
