// The reading record and activity list of a material: kept in the data cache under the material's keys,
// and each change sent to the service. The writes of a visit go under the sign-in the visit began in.
import { APIRoutes } from "../services/apiRoutes";
import type { SignIn } from "../services/core";
import { api, cacheCore } from "../services/runtime";
import { activityKey, emptyProgress, progressKey, withActivity, type MaterialActivity, type MaterialProgress } from "./MaterialProgress";

async function readLocal<T>(key: string): Promise<T | null> {
  try {
    const text = await cacheCore.getCachedData(key);
    return text === null ? null : (JSON.parse(text) as T);
  } catch {
    return null;
  }
}

export async function loadProgress(materialId: string): Promise<MaterialProgress> {
  return { ...emptyProgress(materialId), ...(await readLocal<Partial<MaterialProgress>>(progressKey(materialId))), materialId };
}

// The record written on this computer. The write is handed to the core before this returns, so that a
// page going away still keeps it.
export function keepLocally(record: MaterialProgress, under: SignIn): Promise<void> {
  return cacheCore.saveCachedData(progressKey(record.materialId), JSON.stringify(record), under);
}

// Kept first, then sent: offline, the local record still holds the change and the next one carries it.
export async function saveProgress(course: string, record: MaterialProgress, under: SignIn): Promise<void> {
  await keepLocally(record, under);
  await api(APIRoutes.courseMaterialProgress(course, record.materialId), { method: "PUT", body: record }).catch((reason: unknown) =>
    console.warn("[material] progress not sent:", reason),
  );
}

export async function recordActivity(course: string, materialId: string, event: MaterialActivity, under: SignIn): Promise<void> {
  const list = (await readLocal<MaterialActivity[]>(activityKey(materialId))) ?? [];
  await cacheCore.saveCachedData(activityKey(materialId), JSON.stringify(withActivity(list, event)), under);
  await api(APIRoutes.courseMaterialActivity(course, materialId), { method: "POST", body: event }).catch((reason: unknown) =>
    console.warn("[material] activity not sent:", reason),
  );
}
