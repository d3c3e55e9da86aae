// Service answers and documents the core keeps for reading offline.
import { invoke, type SignIn } from "../../bridge";
import { record } from "./values";


export const getCachedData = async (cacheKey: string): Promise<string | null> => {
  const value = await invoke("get_cached_data", { cacheKey });
  return typeof value === "string" ? value : null;
};
export const saveCachedData = (cacheKey: string, data: string, under?: SignIn) =>
  invoke("save_cached_data", { cacheKey, data }, under).then(() => undefined);


export interface KeptMaterial {
  version: string;
  dataBase64: string;
}
export const getKeptMaterial = async (materialId: string): Promise<KeptMaterial | null> => {
  const value = record(await invoke("get_kept_material", { materialId }));
  return typeof value.version === "string" && typeof value.dataBase64 === "string"
    ? { version: value.version, dataBase64: value.dataBase64 }
    : null;
};
export const keepMaterial = (materialId: string, version: string, dataBase64: string, under?: SignIn) =>
  invoke("keep_material", { materialId, version, dataBase64 }, under).then(() => undefined);
