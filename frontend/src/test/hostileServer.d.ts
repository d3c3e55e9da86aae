// The routes: "/bomb" (gzip inflating to 1 GiB), "/grades" (200 MiB of JSON), "/announced" (10 GiB
// announced, then silence), "/small" ({"grades":[1,2]}).
export interface HostileServer {
  base: string;
  close(): Promise<void>;
}
export function startHostileServer(): Promise<HostileServer>;
export function memoryGrowthDuring(read: () => Promise<unknown>): Promise<number>;
