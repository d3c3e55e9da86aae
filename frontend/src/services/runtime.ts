// The page services wired to the core through the bridge and to the service through the web view's fetch.
import * as core from "./core";
import { readThroughCache, StaleMarks, type CacheCore } from "./cache";
import { createServiceClient, handleApiResponse, type RequestOptions } from "./http";
import { notingReach, ServiceReach } from "./reach";
import { isDataAddress } from "../format/dataAddress";
import { createRichTextAssets, loadDataImage } from "./richTextAssets";

export const cacheCore: CacheCore = {
  getCachedData: core.getCachedData,
  saveCachedData: core.saveCachedData,
  isOnline: async () => (await core.getNetworkState()).isOnline,
  signInNow: core.signInNow,
};

export const staleMarks = new StaleMarks();

// Whether the pages' requests reach the service; the header's network state reads it.
export const serviceReach = new ServiceReach();

const client = createServiceClient({ getAuthHeaders: core.getAuthHeaders }, notingReach(serviceReach, (input, init) => fetch(input, init)));

export const fetchWithCredentials = client.fetchWithCredentials;

// A service call answered as parsed JSON, or an ApiError.
export async function api<T>(url: string, options?: RequestOptions): Promise<T> {
  return handleApiResponse<T>(await fetchWithCredentials(url, options));
}

// A service read through the data cache under its key (cache-first or network-first by the key).
export function cachedApi<T>(key: string, url: string): Promise<T> {
  return readThroughCache(cacheCore, key, () => api<T>(url));
}

// A failing network question counts as online.
export async function isOnline(): Promise<boolean> {
  try {
    return (await core.getNetworkState()).isOnline;
  } catch {
    return true;
  }
}

// The images of service rich text within the page's budget: those of the upload area through the core,
// data: ones from their own bytes.
export const richTextAssets = createRichTextAssets((key) => (isDataAddress(key) ? loadDataImage(key) : core.loadRichTextImage(key)));
