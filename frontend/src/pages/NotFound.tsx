import { Link } from "react-router";
import { AuthFrame } from "./AuthFrame";

export default function NotFound() {
  return (
    <AuthFrame title="Page not found" intro="This page does not exist or has moved.">
      <Link className="button primary" to="/">
        Go to the dashboard
      </Link>
    </AuthFrame>
  );
}
