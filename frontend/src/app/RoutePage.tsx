// A route whose content is not built yet: its title only.
export function RoutePage({ title }: { title: string }) {
  return (
    <section className="route-page">
      <h1>{title}</h1>
    </section>
  );
}
