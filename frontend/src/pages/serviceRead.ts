// A view's read of service data through the data cache: cache-first or network-first by its key, read
// again when an event marks its key stale.
import { useLoad } from "../hooks/useLoad";
import { cachedApi } from "../services/runtime";
import type { ServiceRead } from "./courseData";

export function useServiceRead<T>(read: ServiceRead) {
  return useLoad(() => cachedApi<T>(read.key, read.url), [read.key, read.url], read.key);
}
