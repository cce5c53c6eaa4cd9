// A helper program of the end-to-end tier (the test host, a fake service) as a child process that
// announces itself with one line on standard output and stops on SIGTERM.

import { spawn } from 'node:child_process';
import type { ChildProcess, SpawnOptions } from 'node:child_process';
import { createInterface } from 'node:readline';

export class LineChild {
  private constructor(private readonly child: ChildProcess) {}

  /** Starts `program` and waits for its first line; `what` names it in the error of an early exit. */
  static async start(what: string, program: string, args: string[], options: SpawnOptions = {}): Promise<{ child: LineChild; first: string }> {
    const child = spawn(program, args, { ...options, stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout! });
    const first = await new Promise<string>((resolve, reject) => {
      lines.once('line', resolve);
      child.once('exit', (code) => reject(new Error(`${what} exited with ${code} before its first line`)));
    });
    return { child: new LineChild(child), first };
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    await exited;
  }
}
