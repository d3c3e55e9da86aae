// The measured device profile, its tier and the tier's settings.
import { invoke } from "../../bridge";
import type { CommandArgs } from "../../bridge/commands";
import { record, asNumber, parseJsonText } from "./values";

// The stored device profile's tier settings, null when no profile is younger than a day.
export const storedTierConfig = async (): Promise<Record<string, unknown> | null> => {
  const profile = await getDeviceProfile(86_400_000);
  return profile && typeof profile.tier === "string" ? getTierConfig(profile.tier) : null;
};

// The stored device profile of the last day, or null.
export const getDeviceProfile = async (maxAgeMs: number) => {
  const value = await invoke("get_device_profile", { maxAgeMs });
  return value === null || value === undefined ? null : record(parseJsonText<unknown>(value));
};
export const getTierConfig = async (tier: string) => record(parseJsonText<unknown>(await invoke("get_tier_config", { tier })));


// The stored profile's tier (null when no profile younger than `maxAgeMs` is stored).
export const getDeviceProfileTier = async (maxAgeMs: number): Promise<string | null> => {
  const tier = (await getDeviceProfile(maxAgeMs))?.tier;
  return typeof tier === "string" && tier !== "" ? tier : null;
};
export const getHardwareSpecs = async (): Promise<{ cpuCount: number; totalMemoryMb: number }> => {
  const answer = await invoke("get_hardware_specs");
  const [cpuCount, totalMemoryMb] = Array.isArray(answer) ? answer : [];
  return { cpuCount: asNumber(cpuCount), totalMemoryMb: asNumber(totalMemoryMb) };
};
// Stores the measured profile; answers its tier.
export const saveDeviceProfile = async (args: CommandArgs["save_device_profile"]): Promise<string> => {
  const tier = record(parseJsonText<unknown>(await invoke("save_device_profile", args))).tier;
  if (typeof tier !== "string" || tier === "") throw new Error("The device profile was stored without a tier");
  return tier;
};
