// The launcher's pending update as the page holds it. The launcher keeps the update itself (its
// address and signature) under the resource id; the page hands back only that id. Progress comes
// as messages on an event channel that the page names for the one call.
import { listen, op, type UpdateMetadata } from "../shared";
import type { UpdaterMessage } from "./logic";

let channels = 0;

export class PendingUpdate {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string | null;
  readonly body?: string | null;
  readonly rawJson: unknown;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }

  download(onMessage: (msg: UpdaterMessage) => void): Promise<void> {
    return this.run("download", onMessage);
  }

  downloadAndInstall(onMessage: (msg: UpdaterMessage) => void): Promise<void> {
    return this.run("download_and_install", onMessage);
  }

  private async run(operation: string, onMessage: (msg: UpdaterMessage) => void): Promise<void> {
    const channel = `updater_progress_${this.rid}_${++channels}`;
    const stop = await listen<UpdaterMessage>(channel, onMessage);
    try {
      await op(`updater|${operation}`, { rid: this.rid, onEvent: channel });
    } finally {
      stop();
    }
  }
}
