// Seasonal decorations: spider webs around Halloween and falling snow before the new year. They
// hang off the document's body, so they outlive a page change.
import top1 from "../assets/img/webs/CornerTop_1.png";
import top2 from "../assets/img/webs/CornerTop_2.png";
import top3 from "../assets/img/webs/CornerTop_3.png";
import bottom1 from "../assets/img/webs/CornerBottom_1.png";
import bottom2 from "../assets/img/webs/CornerBottom_2.png";
import bottom3 from "../assets/img/webs/CornerBottom_3.png";
import { isChristmas, isHalloween, loadDate } from "./theme";

const TOP_WEBS = [top1, top2, top3];
const BOTTOM_WEBS = [bottom1, bottom2, bottom3];

function pick<T>(list: readonly T[]): T {
  return list[Math.floor(Math.random() * list.length)];
}

export class SpiderWebs {
  private images: HTMLImageElement[] = [];

  constructor(private readonly zIndex = -1, private readonly opacity = 0.5) {}

  show(): void {
    if (this.images.length) return;
    for (const old of document.querySelectorAll("img[data-spiderweb]")) old.remove();
    this.images = [this.make(pick(TOP_WEBS), "top-left"), this.make(pick(BOTTOM_WEBS), "bottom-right")];
    for (const img of this.images) document.body.appendChild(img);
  }

  stop(): void {
    for (const img of this.images) img.remove();
    this.images = [];
  }

  private make(src: string, corner: "top-left" | "bottom-right"): HTMLImageElement {
    const img = document.createElement("img");
    img.src = src;
    img.alt = "";
    img.draggable = false;
    img.setAttribute("aria-hidden", "true");
    img.setAttribute("data-spiderweb", corner);
    Object.assign(img.style, {
      position: "fixed",
      width: "100vw",
      height: "auto",
      zIndex: String(this.zIndex),
      opacity: String(this.opacity),
      pointerEvents: "none",
      userSelect: "none",
      ...(corner === "top-left" ? { top: "0", left: "0" } : { bottom: "0", right: "0" }),
    });
    return img;
  }
}

export interface SnowfallOptions {
  zIndex?: number;
  count?: number;
  colour?: string;
  minSize?: number;
  maxSize?: number;
}

interface Flake {
  x: number;
  y: number;
  size: number;
  speed: number;
  sway: number;
  swaySpeed: number;
  phase: number;
  angle: number;
  spin: number;
  opacity: number;
  shape: number;
}

const SHAPES = 6;

// A falling-snow layer across the whole window, drawn on a canvas of its own.
export class Snowfall {
  readonly canvas: HTMLCanvasElement;
  private readonly flakes: Flake[] = [];
  private frame = 0;
  private last = 0;
  private readonly options: Required<SnowfallOptions>;
  private readonly onResize = () => this.resize();

  constructor(options: SnowfallOptions = {}) {
    this.options = { zIndex: 0, count: 50, colour: "#5ECDEF", minSize: 10, maxSize: 25, ...options };
    this.canvas = document.createElement("canvas");
    this.canvas.setAttribute("data-snowfall", "");
    this.canvas.setAttribute("aria-hidden", "true");
    Object.assign(this.canvas.style, {
      position: "fixed",
      inset: "0",
      width: "100vw",
      height: "100vh",
      zIndex: String(this.options.zIndex),
      pointerEvents: "none",
    });
  }

  get running(): boolean {
    return this.canvas.isConnected;
  }

  start(): void {
    if (this.running) return;
    document.body.appendChild(this.canvas);
    this.resize();
    if (!this.flakes.length) for (let i = 0; i < this.options.count; i++) this.flakes.push(this.newFlake(true));
    window.addEventListener("resize", this.onResize);
    this.last = performance.now();
    this.frame = requestAnimationFrame((t) => this.tick(t));
  }

  stop(): void {
    cancelAnimationFrame(this.frame);
    window.removeEventListener("resize", this.onResize);
    this.canvas.remove();
  }

  private resize(): void {
    const ratio = window.devicePixelRatio || 1;
    this.canvas.width = Math.max(1, Math.round(window.innerWidth * ratio));
    this.canvas.height = Math.max(1, Math.round(window.innerHeight * ratio));
  }

  private newFlake(anywhere: boolean): Flake {
    const { minSize, maxSize } = this.options;
    const size = minSize + Math.random() * (maxSize - minSize);
    const weight = (size - minSize) / (maxSize - minSize || 1);
    return {
      x: Math.random() * window.innerWidth,
      y: anywhere ? Math.random() * window.innerHeight : -maxSize,
      size,
      // Larger flakes are nearer: more opaque and faster.
      speed: 30 + weight * 60 + Math.random() * 15,
      opacity: 0.35 + weight * 0.6,
      sway: 10 + Math.random() * 25,
      swaySpeed: 0.4 + Math.random() * 0.8,
      phase: Math.random() * Math.PI * 2,
      angle: Math.random() * Math.PI * 2,
      spin: (Math.random() - 0.5) * 1.6,
      shape: Math.floor(Math.random() * SHAPES),
    };
  }

  private tick(now: number): void {
    if (!this.running) return;
    const dt = Math.min(0.1, (now - this.last) / 1000);
    this.last = now;
    const ctx = this.canvas.getContext("2d");
    if (ctx) {
      const ratio = this.canvas.width / Math.max(1, window.innerWidth);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, window.innerWidth, window.innerHeight);
      for (let i = 0; i < this.flakes.length; i++) {
        const f = this.flakes[i];
        f.y += f.speed * dt;
        f.phase += f.swaySpeed * dt;
        f.angle += f.spin * dt;
        if (f.y - f.size > window.innerHeight) this.flakes[i] = this.newFlake(false);
        this.draw(ctx, f);
      }
    }
    this.frame = requestAnimationFrame((t) => this.tick(t));
  }

  private draw(ctx: CanvasRenderingContext2D, f: Flake): void {
    const r = f.size / 2;
    ctx.save();
    ctx.translate(f.x + Math.sin(f.phase) * f.sway, f.y);
    ctx.rotate(f.angle);
    ctx.globalAlpha = f.opacity;
    ctx.strokeStyle = ctx.fillStyle = this.options.colour;
    ctx.lineCap = "round";
    ctx.lineWidth = Math.max(1, r / 6);
    const arms = (n: number, inner: (len: number) => void) => {
      for (let k = 0; k < n; k++) {
        ctx.rotate((Math.PI * 2) / n);
        ctx.beginPath();
        ctx.moveTo(0, 0);
        ctx.lineTo(0, -r);
        inner(r);
        ctx.stroke();
      }
    };
    switch (f.shape) {
      case 0: // a soft round flake
        ctx.beginPath();
        ctx.arc(0, 0, r * 0.45, 0, Math.PI * 2);
        ctx.fill();
        break;
      case 1: // six plain arms
        arms(6, () => {});
        break;
      case 2: // six arms with a pair of branches each
        arms(6, (len) => {
          ctx.moveTo(0, -len * 0.55);
          ctx.lineTo(-len * 0.28, -len * 0.8);
          ctx.moveTo(0, -len * 0.55);
          ctx.lineTo(len * 0.28, -len * 0.8);
        });
        break;
      case 3: // a hexagonal plate
        ctx.beginPath();
        for (let k = 0; k < 6; k++) ctx.lineTo(Math.cos((k * Math.PI) / 3) * r * 0.7, Math.sin((k * Math.PI) / 3) * r * 0.7);
        ctx.closePath();
        ctx.stroke();
        ctx.beginPath();
        ctx.arc(0, 0, r * 0.18, 0, Math.PI * 2);
        ctx.fill();
        break;
      case 4: // arms tipped with small bars
        arms(6, (len) => {
          ctx.moveTo(-len * 0.2, -len * 0.85);
          ctx.lineTo(len * 0.2, -len * 0.85);
        });
        break;
      default: // a star of eight thin arms
        ctx.lineWidth = Math.max(1, r / 9);
        arms(8, () => {});
        break;
    }
    ctx.restore();
  }
}

let webs: SpiderWebs | undefined;
let snow: Snowfall | undefined;

export function startSeasonalEffects(date: Date = loadDate): void {
  if (isHalloween(date)) {
    webs?.stop();
    webs = new SpiderWebs(-100);
    console.log("Halloween Activated.");
    webs.show();
  } else if (isChristmas(date)) {
    snow?.stop();
    snow = new Snowfall({ zIndex: -100 });
    console.log("Christmas Activated.");
    snow.start();
  }
}

export function stopSeasonalEffects(): void {
  webs?.stop();
  snow?.stop();
}
